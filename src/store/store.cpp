#include "store/store.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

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

Status Store::set_derived_connection(Connection conn) {
  // A reading is made again from the stored file, so its commits need not
  // wait for the disk; this connection writes nothing else.
  if (auto r = conn.exec("pragma synchronous = normal;"); !r) return r;
  conn.set_guard(&derived_lock_);
  derived_conn_.emplace(std::move(conn));
  return ok();
}

void Store::end_derived_connection() {
  std::lock_guard<StoreLock> order(derived_lock_);
  derived_conn_.reset();
}

// Answers the writes of a batch whose callers did not wait, and lets go of
// them, when it goes out of scope: after the commit and after its lock is
// let go of (so declared before the lock), even when a write threw. They are
// taken from the batch while the lock is held: the batch also names the
// writes of callers that wait, which live on those callers' stacks and may
// be gone as soon as the lock is let go of.
struct Store::AnswerWhenDone {
  std::vector<std::unique_ptr<HandedIn>> later;
  void take_from(const std::vector<HandedIn*>& batch) {
    later.reserve(batch.size());
    for (HandedIn* w : batch)
      if (w->done) later.emplace_back(w);
  }
  ~AnswerWhenDone() {
    for (auto& w : later) w->done(w->result ? std::move(*w->result) : Status(fail("The write was not run.")));
  }
};

Status Store::commit_derived(DerivedWrite write) {
  if (lock_.held_here()) lock_fault("a derived write inside with_conn (a Store& operation inside with_conn)");
  HandedIn mine{std::move(write), std::nullopt, {}};
  {
    std::lock_guard guard(handed_in_mutex_);
    handed_in_.push_back(&mine);
  }
  {
    std::vector<HandedIn*> batch;
    AnswerWhenDone answer;
    std::lock_guard<StoreLock> order(derived_lock_);
    {
      std::lock_guard guard(handed_in_mutex_);
      // Whoever committed before took this write with its own and answered
      // it before letting go of the lock.
      if (mine.result) return std::move(*mine.result);
      batch.swap(handed_in_);
    }
    answer.take_from(batch);
    commit_locked(batch);
  }
  // Answered by now, unless a write threw while another caller committed it.
  if (!mine.result) return fail("The write was not run.");
  return std::move(*mine.result);
}

bool Store::hand_in_derived(DerivedWrite write, std::function<void(Status)> done) {
  std::lock_guard guard(handed_in_mutex_);
  handed_in_.push_back(new HandedIn{std::move(write), std::nullopt, std::move(done)});
  if (committing_later_) return false;
  committing_later_ = true;
  return true;
}

void Store::commit_handed_in() {
  if (lock_.held_here()) lock_fault("a derived write inside with_conn (a Store& operation inside with_conn)");
  for (;;) {
    std::vector<HandedIn*> batch;
    AnswerWhenDone answer;
    std::lock_guard<StoreLock> order(derived_lock_);
    {
      std::lock_guard guard(handed_in_mutex_);
      if (handed_in_.empty()) {
        committing_later_ = false;
        return;
      }
      batch.swap(handed_in_);
    }
    answer.take_from(batch);
    try {
      commit_locked(batch);
    } catch (...) {
      // The batch's writes are answered all the same, with a failure where
      // none was given; those handed in since are committed next, since
      // their callers did not wait and nobody else will.
    }
  }
}

void Store::commit_locked(const std::vector<HandedIn*>& batch) {
  if (derived_conn_) {
    commit_handed_in(*derived_conn_, batch);
    return;
  }
  std::lock_guard<StoreLock> lock(lock_);
  auto unsynced = UnsyncedCommits::begin(conn_);
  if (!unsynced) {
    for (HandedIn* w : batch) w->result = Status(fail(unsynced.error()));
    return;
  }
  commit_handed_in(conn_, batch);
}

void Store::commit_handed_in(Connection& conn, const std::vector<HandedIn*>& writes) {
  // No savepoint per write: the full-text index writes a segment of its own
  // at every savepoint, which is the cost a shared commit saves. A write
  // that fails is rare; then the transaction is undone, that write answered
  // with its failure, and the others run again without it.
  std::vector<HandedIn*> left = writes;
  while (!left.empty()) {
    auto tx = Transaction::begin(conn);
    if (!tx) {
      for (HandedIn* w : left) w->result = Status(fail(tx.error()));
      return;
    }
    auto failed = left.end();
    for (auto it = left.begin(); it != left.end(); ++it) {
      if (auto r = (*it)->write(conn); !r) {
        (*it)->result = std::move(r);
        failed = it;
        break;
      }
    }
    if (failed != left.end()) {
      left.erase(failed);
      continue;  // tx, going out of scope, rolls the transaction back
    }
    auto committed = tx->commit();
    for (HandedIn* w : left) w->result = committed;
    return;
  }
}

}  // namespace tessaly
