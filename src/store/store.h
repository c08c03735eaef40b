#pragma once
// The open library: one connection behind one lock, the library's keys and
// the folder of stored files; beside it a second connection of its own for
// derived writes (see commit_derived).
//
// THE LOCK RULE. The Store has one non-recursive lock around its connection.
//
//   Status op(Connection& conn, ...);   // runs with the lock held: the caller
//                                       // is inside store.with_conn(...)
//   Status op(Store& store, ...);       // takes the lock itself, for as long
//                                       // as its statements run
//
// So a Store& operation is never called from inside with_conn: that would
// take the lock twice on one thread and wait for itself forever. An
// operation that chains Store& operations (the cloud commands do) holds the
// lock for none of them and releases it between them; work that must be one
// step goes into one with_conn with Connection& operations only.
//
// The rule is checked: the thread holding the lock is recorded, and taking it
// a second time on the same thread, or preparing or running a statement on
// the Store's connection without holding it, ends the process with a message
// naming the fault. Keys and folder never change and are read without it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "keys/library_keys.h"
#include "store/sqlite.h"

namespace tessaly {

// The Store's mutex, which knows which thread holds it.
class StoreLock final : public ConnectionGuard {
 public:
  void lock();
  void unlock();
  // Ends the process unless the calling thread holds the lock.
  void check_held(const char* operation) const override;
  bool held_here() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

class Store {
 public:
  Store(Connection conn, LibraryKeys keys, std::filesystem::path files_dir)
      : conn_(std::move(conn)), keys_(std::move(keys)), files_dir_(std::move(files_dir)) {
    conn_.set_guard(&lock_);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  // A clean exit leaves the database file whole: what the write-ahead log
  // holds is copied into it, so losing the log afterwards loses nothing.
  ~Store() {
    if (derived_conn_) derived_conn_->set_guard(nullptr);
    conn_.set_guard(nullptr);
    (void)conn_.exec("pragma wal_checkpoint(passive);");
  }

  // Runs f(Connection&) with the lock held and gives back its result.
  template <class F>
  decltype(auto) with_conn(F&& f) {
    std::lock_guard<StoreLock> lock(lock_);
    return std::forward<F>(f)(conn_);
  }

  // Writes of derived data: a document's reading, made again from its stored
  // file when it is lost. They go through a connection of their own, so the
  // main connection's reads do not queue behind them (the write-ahead log
  // lets a reader read while another connection commits; a write on the main
  // connection waits for the database's write lock as for another process).
  // Writes handed in while one commits are committed together by whichever
  // caller takes the connection next: one transaction and one commit for
  // them all, not synced to disk (a process that is killed loses nothing;
  // the next fully synced commit takes them with it). A write that fails is
  // answered with its failure and the others are run again without it.
  // Every caller returns only once its own write is committed or refused.
  // Without a connection of their own (set_derived_connection), derived
  // writes use the main one, under its lock. The write runs with that
  // connection's lock held: Connection& operations only, and it may run
  // more than once.
  using DerivedWrite = std::function<Status(Connection&)>;
  Status commit_derived(DerivedWrite write);
  // Hands the write in without waiting: `done` is called with the write's
  // result on the thread that commits it. Writes are run in the order they
  // are handed in, so of two writes to the same rows the later one stands.
  // Gives true when no thread is committing derived writes at the time: the
  // caller then has commit_handed_in() run, on a thread of its choosing.
  // Otherwise the thread at work takes the write with its next commit. So
  // callers that hand in many writes at a time (a batch of readings) see
  // them share a few commits instead of each waiting for its own.
  [[nodiscard]] bool hand_in_derived(DerivedWrite write, std::function<void(Status)> done);
  // Commits the writes handed in, and whatever is handed in while it does,
  // until none is left. Only after hand_in_derived gave true.
  void commit_handed_in();
  // Both on the calling thread: the write is handed in, and committed here
  // when no other thread is at work.
  void commit_derived_then(DerivedWrite write, std::function<void(Status)> done) {
    if (hand_in_derived(std::move(write), std::move(done))) commit_handed_in();
  }
  // Given once, as the library is opened, before any derived write.
  Status set_derived_connection(Connection conn);
  // Closes it, once the derived write in progress (if any) is committed;
  // later derived writes wait for the main connection's lock. For replacing
  // the database file, which no connection may write to meanwhile. May be
  // called with the main lock held (inside with_conn).
  void end_derived_connection();

  const LibraryKeys& keys() const { return keys_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  std::filesystem::path library_folder() const { return files_dir_.parent_path(); }

 private:
  struct HandedIn {
    DerivedWrite write;
    std::optional<Status> result;
    // Set for a write whose caller did not wait (hand_in_derived).
    std::function<void(Status)> done;
  };
  struct AnswerWhenDone;
  // With derived_lock_ held: the batch in one transaction, on the derived
  // connection or else on the main one.
  void commit_locked(const std::vector<HandedIn*>& batch);
  // With the derived connection's lock held: one transaction for them all.
  void commit_handed_in(Connection& conn, const std::vector<HandedIn*>& writes);

  StoreLock lock_;
  Connection conn_;
  // Guards derived_conn_ (when there is one) and the order of commits.
  StoreLock derived_lock_;
  std::optional<Connection> derived_conn_;
  // Derived writes waiting for a commit; taken only briefly, inside or
  // outside the other locks.
  std::mutex handed_in_mutex_;
  std::vector<HandedIn*> handed_in_;
  // A thread is committing writes handed in by hand_in_derived, and will
  // take any handed in before it clears this (under handed_in_mutex_).
  bool committing_later_ = false;
  const LibraryKeys keys_;
  const std::filesystem::path files_dir_;
};

// The state of a run in which an encrypted library exists but no key for it.
struct LockedLibrary {
  std::filesystem::path folder;
};

}  // namespace tessaly
