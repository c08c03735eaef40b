#pragma once
// The address of a Unix socket by the path of its file, however long the
// path. An address holds at most kMaxUnixSocketPath bytes of path; a longer
// path is named through a descriptor of its folder, as
// /proc/self/fd/<n>/<file name>, which the system follows once, when the
// socket is bound or connected.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tessaly {

inline constexpr std::size_t kMaxUnixSocketPath = sizeof(sockaddr_un::sun_path) - 1;

struct UnixAddress {
  sockaddr_un address{};
  // Holds the folder of a long path while its short name is in use; closed
  // (-1) for a path that fits.
  UniqueFd folder;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
  static constexpr socklen_t size() { return sizeof(sockaddr_un); }
};

// Error (with its os_error): ENAMETOOLONG when the path does not fit and its
// folder cannot be named through /proc (none mounted, say), or the system's
// error when that folder cannot be opened (ENOENT for one that is missing).
Result<UnixAddress> unix_socket_address(const std::filesystem::path& path);

}  // namespace tessaly
