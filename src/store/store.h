#pragma once
// The open library: one connection behind one mutex, the library's keys and
// the folder of stored files. Keys and folder never change and are read
// without the lock; every use of the connection holds it.
#include <filesystem>
#include <mutex>
#include <utility>

#include "keys/library_keys.h"
#include "store/sqlite.h"

namespace tessaly {

class Store {
 public:
  Store(Connection conn, LibraryKeys keys, std::filesystem::path files_dir)
      : conn_(std::move(conn)), keys_(std::move(keys)), files_dir_(std::move(files_dir)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs f(Connection&) with the connection locked and gives back its result.
  template <class F>
  decltype(auto) with_conn(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::forward<F>(f)(conn_);
  }

  const LibraryKeys& keys() const { return keys_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  std::filesystem::path library_folder() const { return files_dir_.parent_path(); }

 private:
  std::mutex mutex_;
  Connection conn_;
  const LibraryKeys keys_;
  const std::filesystem::path files_dir_;
};

// The state of a run in which an encrypted library exists but no key for it.
struct LockedLibrary {
  std::filesystem::path folder;
};

}  // namespace tessaly
