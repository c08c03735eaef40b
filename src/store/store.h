#pragma once
// The open library: one connection behind one lock, the library's keys and
// the folder of stored files.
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
#include <mutex>
#include <thread>
#include <utility>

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
    conn_.set_guard(nullptr);
    (void)conn_.exec("pragma wal_checkpoint(passive);");
  }

  // Runs f(Connection&) with the lock held and gives back its result.
  template <class F>
  decltype(auto) with_conn(F&& f) {
    std::lock_guard<StoreLock> lock(lock_);
    return std::forward<F>(f)(conn_);
  }

  const LibraryKeys& keys() const { return keys_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  std::filesystem::path library_folder() const { return files_dir_.parent_path(); }

 private:
  StoreLock lock_;
  Connection conn_;
  const LibraryKeys keys_;
  const std::filesystem::path files_dir_;
};

// The state of a run in which an encrypted library exists but no key for it.
struct LockedLibrary {
  std::filesystem::path folder;
};

}  // namespace tessaly
