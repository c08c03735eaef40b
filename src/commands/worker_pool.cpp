#include "commands/worker_pool.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/process.h"

namespace tessaly {
namespace {

class FixedPool;

// The wake-ups this thread holds back, by pool, while a WakeTogether lives.
struct HeldWakes {
  int depth = 0;
  std::vector<std::pair<FixedPool*, std::size_t>> tasks;
};
thread_local HeldWakes held_wakes;

class FixedPool final : public WorkerPool {
 public:
  explicit FixedPool(std::size_t threads) : count_(threads) {
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        std::thread([this] { work(); }).detach();
      } catch (const std::system_error& e) {
        exit_thread_not_started("a command worker thread", e);
      }
    }
  }

  void post(Task task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    if (held_wakes.depth == 0) {
      ready_.notify_one();
      return;
    }
    for (auto& [pool, count] : held_wakes.tasks) {
      if (pool == this) {
        ++count;
        return;
      }
    }
    held_wakes.tasks.emplace_back(this, 1);
  }

  // Wakes a worker for each of these tasks, as many as there are workers.
  void wake(std::size_t tasks) {
    if (tasks >= count_) {
      ready_.notify_all();
      return;
    }
    for (std::size_t i = 0; i < tasks; ++i) ready_.notify_one();
  }

  std::size_t thread_count() const override { return count_; }

 private:
  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  const std::size_t count_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
};

// Text recognition's pool. A call here mostly waits: for its turn under the
// recognition's memory bound (readers/recognition/recognition_admission.h),
// then for the child process that reads it. So every call queued gets a
// thread of its own, up to kMostThreads, and the bound decides which run:
// with a thread a core, the first calls (large pages waiting for memory,
// say) would keep every later one, small pages too, from even asking. A
// thread idle for kIdleTime ends. Wake-ups are not held back: a call here
// starts a thread of its own anyway.
class ThreadPerTaskPool final : public WorkerPool {
 public:
  static constexpr std::size_t kMostThreads = 128;
  static constexpr std::chrono::seconds kIdleTime{10};

  void post(Task task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size() || threads_ >= kMostThreads) {
      ready_.notify_one();
      return;
    }
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::system_error& e) {
      // The threads already running take the call in their turn.
      if (threads_ == 0) exit_thread_not_started("a recognition worker thread", e);
      ready_.notify_one();
    }
  }

  std::size_t thread_count() const override { return kMostThreads; }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = ready_.wait_for(lock, kIdleTime, [this] { return !queue_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
      Task task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // the call's state goes before the thread waits again
      // A call freed its image's bytes in this thread's own malloc arena,
      // where they would stay: with a thread a call, every arena would keep
      // the largest file its threads ever read.
      malloc_trim(0);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

// Never destroyed: their threads may still be reading when the process
// exits, and joining them at exit would hold up the end of the process.
WorkerPool* one_per_core() {
  unsigned cores = std::thread::hardware_concurrency();
  return new FixedPool(cores == 0 ? 1 : cores);
}

}  // namespace

WakeTogether::WakeTogether() { ++held_wakes.depth; }

WakeTogether::~WakeTogether() {
  if (--held_wakes.depth == 0) wake_held_workers();
}

void wake_held_workers() {
  auto tasks = std::move(held_wakes.tasks);
  held_wakes.tasks.clear();
  for (auto& [pool, count] : tasks) pool->wake(count);
}

WorkerPool& reading_workers() {
  static WorkerPool* pool = one_per_core();
  return *pool;
}

WorkerPool& recognition_workers() {
  static WorkerPool* pool = new ThreadPerTaskPool;
  return *pool;
}

}  // namespace tessaly
