/*
 * Owns one file descriptor, with -1 meaning none. Moves hand the descriptor over, copies are not
 * allowed, and reset or the destructor closes it.
 */
#pragma once
// An owned file descriptor, closed when dropped.
#include <unistd.h>

#include <utility>

namespace tessaly {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // The self-check keeps a self-move from closing the descriptor it would keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  // Hands the descriptor to the caller without closing it; this object then owns none.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

}  // namespace tessaly
