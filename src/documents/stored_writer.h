#pragma once
// Writing sealed files into the files folder on a few threads at once.
//
// Each stored file is synced on its own before anything may refer to it.
// One after another, every sync waits for the disk to flush its cache; syncs
// issued together share those flushes, so a batch of small files is stored
// in a fraction of the time. The writes are otherwise those of one thread: a
// sibling written and synced, then renamed into place, the folder left for
// the caller to sync once for many files.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace tessaly {

class StoredFileWriter {
 public:
  // At most that many threads, each started when a write finds the others
  // busy.
  explicit StoredFileWriter(std::size_t threads);
  // Waits for every write started.
  ~StoredFileWriter();
  StoredFileWriter(const StoredFileWriter&) = delete;
  StoredFileWriter& operator=(const StoredFileWriter&) = delete;

  // Starts storing bytes at path; the answer is the write's outcome.
  std::future<Status> write(std::filesystem::path path, Bytes bytes);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<Status()>> jobs_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t max_threads_;
  std::vector<std::thread> threads_;
};

// A stored file written so that a crash leaves it whole or absent: a sibling
// written and synced, then renamed into place; the folder is not synced.
Status write_stored_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace tessaly
