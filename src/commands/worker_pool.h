#pragma once
// The reading workers: a fixed set of threads, one a core, made on the first
// reading call and kept until the process ends. Tasks are detached: nothing
// waits for them, cancels them or limits how many are queued.
#include <cstddef>
#include <functional>

namespace tessaly {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;
  virtual ~WorkerPool() = default;
  virtual void post(Task task) = 0;
  virtual std::size_t thread_count() const = 0;
};

// The process's one pool, created on first use.
WorkerPool& reading_workers();

}  // namespace tessaly
