#pragma once
// An advisory lock that keeps two processes from starting the same library
// at once (moving, encrypting and repairing it side by side).
#include <filesystem>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tessaly {

class StartupLock {
 public:
  // Blocks until the lock on the library folder's parent is held. The parent
  // is locked rather than the folder, because the previous edition's move
  // may still have to create the folder by renaming another one into place.
  static Result<StartupLock> acquire(const std::filesystem::path& library_folder);

  // Closing the descriptor releases the lock.

 private:
  explicit StartupLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tessaly
