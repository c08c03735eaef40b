/*
 * Builds a sockaddr_un for a path. When the path is too long to fit, it opens the folder and
 * addresses the socket as /proc/self/fd/<n>/<name> instead. The returned UnixAddress holds that
 * folder descriptor, so the short form names the socket only while the result stays alive.
 */
#include "core/unix_address.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace tessaly {

namespace {

bool put_path(std::string_view text, sockaddr_un& address) {
  // A NUL inside the path would end sun_path early and name another file.
  if (text.size() > kMaxUnixSocketPath || text.find('\0') != std::string_view::npos) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, text.data(), text.size());
  address.sun_path[text.size()] = '\0';
  return true;
}

}  // namespace

Result<UnixAddress> unix_socket_address(const std::filesystem::path& path) {
  UnixAddress out;
  if (put_path(path.native(), out.address)) return out;

  const auto folder = path.parent_path();
  const auto name = path.filename().native();
  // A path such as "dir/" or "dir/.." has no plain last name to join to a folder descriptor.
  if (name.empty() || name == "." || name == "..") return fail(errno_error(ENAMETOOLONG));
  // O_PATH only holds the folder for naming, without read permission on it; O_CLOEXEC keeps it out
  // of spawned programs.
  out.folder = UniqueFd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (out.folder.get() < 0) return fail(errno_error(errno));
  // The short name counts only when /proc shows this very folder under it.
  const std::string through = fmt::format("/proc/self/fd/{}", out.folder.get());
  struct stat held {
  }, named{};
  // The device and inode seen through /proc must match the held descriptor, or the short name
  // could lead somewhere else.
  if (::fstat(out.folder.get(), &held) != 0 || ::stat(through.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino)
    return fail(errno_error(ENAMETOOLONG));
  // The /proc form can itself be too long when the last name is long; that case is refused too.
  if (!put_path(fmt::format("{}/{}", through, name), out.address)) return fail(errno_error(ENAMETOOLONG));
  return out;
}

}  // namespace tessaly
