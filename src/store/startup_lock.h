#pragma once
// An advisory lock that keeps two processes from starting the same library
// at once (moving, encrypting and repairing it side by side).
#include <filesystem>

#include "core/result.h"

namespace tessaly {

class StartupLock {
 public:
  // Blocks until the lock on the library folder's parent is held. The parent
  // is locked rather than the folder, because the previous edition's move
  // may still have to create the folder by renaming another one into place.
  static Result<StartupLock> acquire(const std::filesystem::path& library_folder);

  StartupLock(StartupLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  StartupLock& operator=(StartupLock&&) = delete;
  StartupLock(const StartupLock&) = delete;
  StartupLock& operator=(const StartupLock&) = delete;
  ~StartupLock();

 private:
  explicit StartupLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tessaly
