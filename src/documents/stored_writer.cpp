/*
 * Runs durable stored-file writes on a pool that grows on demand. write queues a packaged task and
 * hands back its future, workers take jobs in queue order, and the destructor sets stopping_ and
 * joins the workers only after the queue has drained.
 */
#include "documents/stored_writer.h"

#include "core/files.h"
#include "core/library_layout.h"

namespace tessaly {

Status write_stored_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The bytes go through the path's partial sibling; FolderSync::later leaves the folder sync to
  // the caller, once for many files.
  return write_file_durably_via(path, layout::partial_sibling(path), bytes, 0600, FolderSync::later);
}

StoredFileWriter::StoredFileWriter(std::size_t threads) : max_threads_(threads) {}

StoredFileWriter::~StoredFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

std::future<Status> StoredFileWriter::write(std::filesystem::path path, Bytes bytes) {
  std::packaged_task<Status()> job(
      [path = std::move(path), bytes = std::move(bytes)] { return write_stored_file(path, bytes); });
  auto outcome = job.get_future();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A thread starts only when the queued jobs outnumber the idle workers and the cap allows one
    // more. For example, two idle workers and three queued jobs start one more thread.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { work(); });
  }
  ready_.notify_one();
  return outcome;
}

void StoredFileWriter::work() {
  for (;;) {
    std::packaged_task<Status()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      // Jobs still queued are finished before stopping: a caller may be
      // waiting on them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace tessaly
