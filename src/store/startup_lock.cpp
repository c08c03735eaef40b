/*
 * Takes an exclusive flock on the parent of the library folder and gives the open descriptor to a
 * StartupLock that keeps it for its lifetime. The parent must first pass make_private_folders.
 */
#include "store/startup_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "core/files.h"

namespace tessaly {

Result<StartupLock> StartupLock::acquire(const std::filesystem::path& library_folder) {
  auto parent = library_folder.parent_path();
  // A bare name such as "lib" has an empty parent_path, so the current directory is locked.
  if (parent.empty()) parent = ".";
  auto error = [&](int err) {
    return fail(fmt::format("Could not lock the library in {}: {}", library_folder.string(), errno_text(err)));
  };
  if (auto r = make_private_folders(parent); !r)
    return fail(fmt::format("Could not lock the library in {}: {}", library_folder.string(), r.error()));
  UniqueFd fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return error(errno);
  // A signal that interrupts the wait only restarts it; any other error is returned with the
  // library folder named.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return error(errno);
  }
  return StartupLock(std::move(fd));
}

}  // namespace tessaly
