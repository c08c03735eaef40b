#pragma once
// The reading workers. Quick reads (Word files, workbooks) have a fixed set
// of threads, one a core, made on the pool's first call and kept until the
// process ends. Tasks are detached: nothing waits for them, cancels them or
// limits how many are queued.
//
// Text recognition has a pool of its own. A page takes seconds, and the
// window keeps many calls in flight while scans wait; sharing the threads
// with the quick reads would queue each of those behind a scan, and a folder
// of small files would wait for the scans. Its calls mostly wait (for their
// turn under the recognition's memory bound, then for the process that
// reads them), so each gets a thread of its own, up to a cap, and threads
// idle for a while end.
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

// While one lives, the tasks this thread posts are queued without waking a
// worker each; the workers are woken together when it ends. A message of
// two hundred calls would otherwise wake a worker per call, and on a busy
// machine each woken worker may take the posting thread's core from it
// before the next call is queued. Nothing is lost: tasks queued meanwhile
// are run by workers already awake or by those woken at the end.
class WakeTogether {
 public:
  WakeTogether();
  ~WakeTogether();
  WakeTogether(const WakeTogether&) = delete;
  WakeTogether& operator=(const WakeTogether&) = delete;
};

// Wakes the workers for the tasks this thread has queued so far under a
// WakeTogether, which goes on holding later ones: for work that may keep the
// thread a while, such as a prompt the person answers.
void wake_held_workers();

// The process's pool for quick reads, created on first use.
WorkerPool& reading_workers();

// The process's pool for text recognition, created on first use; its
// thread_count is the most threads it runs at once.
WorkerPool& recognition_workers();

}  // namespace tessaly
