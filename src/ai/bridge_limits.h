#pragma once
// Bounds both ends of the bridge socket agree on, so that tessaly-mcp can say
// what is wrong before the application has to turn a request away.
#include <cstddef>

namespace tessaly {

// Bytes of one request line before its line feed.
inline constexpr std::size_t kMaxBridgeRequestBytes = std::size_t{1} << 20;

// Characters of the name an AI application gives in hello: a name is shown
// in a list of settings and stored for as long as the user keeps it.
inline constexpr std::size_t kMaxAiAppNameChars = 200;

}  // namespace tessaly
