#pragma once
// Bounds both ends of the bridge socket agree on, so that tessaly-mcp can say
// what is wrong before the application has to turn a request away.
#include <cstddef>
#include <string>

#include "core/unix_address.h"

namespace tessaly {

// Bytes of one request line before its line feed.
inline constexpr std::size_t kMaxBridgeRequestBytes = std::size_t{1} << 20;

// Characters of the name an AI application gives in hello: a name is shown
// in a list of settings and stored for as long as the user keeps it.
inline constexpr std::size_t kMaxAiAppNameChars = 200;

// The library overview (the snapshot) as the application gives it and
// tessaly-mcp passes it on (core/rows_fit.h): each text at most this many
// characters, the rows at most this many bytes of JSON text, and a "notice"
// saying what was cut or left out. Well within what tessaly-mcp reads of a
// reply, and within what an AI client can take in at once.
inline constexpr std::size_t kOverviewValueChars = 1000;
inline constexpr std::size_t kMaxOverviewBytes = std::size_t{2} << 20;

// Why there is no bridge when the socket's path is longer than a Unix socket
// address takes and the system offers no shorter name for it: both ends say
// the same.
inline std::string bridge_path_too_long_text(std::size_t path_bytes) {
  return "the AI bridge could not start because the library's path is too long for a socket (" +
         std::to_string(path_bytes) + " bytes, at most " + std::to_string(kMaxUnixSocketPath) + ")";
}

}  // namespace tessaly
