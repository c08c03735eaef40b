#include "store/store.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly {

namespace {

[[noreturn]] void lock_fault(const char* what) {
  std::fprintf(stderr, "Store lock rule broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void StoreLock::lock() {
  if (held_here()) lock_fault("the lock was taken twice on one thread (a Store& operation inside with_conn)");
  mutex_.lock();
  holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void StoreLock::unlock() {
  holder_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

void StoreLock::check_held(const char* operation) const {
  if (held_here()) return;
  std::fprintf(stderr, "Store lock rule broken: %s on the library's connection without its lock\n", operation);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessaly
