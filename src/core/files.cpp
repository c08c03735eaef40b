#include "core/files.h"

#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/random.h"
#include "core/hex.h"

namespace tessaly {

std::string errno_text(int err) { return std::strerror(err); }

namespace {

// 0, or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// 0, or the errno of the failed open or sync.
int sync_folder_errno(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  if (::fsync(fd.get()) != 0) return errno;
  return 0;
}

Result<Bytes> read_up_to(const fs::path& path, std::size_t limit, bool refuse_larger) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  Bytes out;
  if (S_ISREG(st.st_mode)) {
    auto size = static_cast<std::size_t>(st.st_size);
    if (refuse_larger && size > limit) return fail("The file is too large.");
    out.reserve(std::min(size, limit));
  }
  std::uint8_t buf[65536];
  while (out.size() < limit) {
    std::size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
  if (refuse_larger) {
    std::uint8_t extra;
    ssize_t n = ::read(fd.get(), &extra, 1);
    if (n > 0) return fail("The file is too large.");
  }
  return out;
}

}  // namespace

Result<Bytes> read_file(const fs::path& path, std::size_t max_bytes) { return read_up_to(path, max_bytes, true); }

Result<Bytes> read_prefix(const fs::path& path, std::size_t n) { return read_up_to(path, n, false); }

Status sync_folder(const fs::path& folder) {
  if (int err = sync_folder_errno(folder); err != 0) return fail(errno_text(err));
  return ok();
}

namespace {

// Fills the open sibling, syncs it and renames it over path; the sibling is
// removed again when any step fails.
Status replace_through(UniqueFd& fd, const fs::path& sibling, const fs::path& path, std::span<const std::uint8_t> bytes,
                       mode_t mode, FolderSync folder_sync, int* os_error) {
  auto failed = [&](int err) {
    if (os_error) *os_error = err;
    return fail(errno_text(err));
  };
  auto cleanup = [&](int err) {
    ::unlink(sibling.c_str());
    return failed(err);
  };
  if (::fchmod(fd.get(), mode) != 0) return cleanup(errno);
  if (int err = write_all(fd.get(), bytes); err != 0) return cleanup(err);
  if (::fsync(fd.get()) != 0) return cleanup(errno);
  if (::close(fd.release()) != 0) return cleanup(errno);
  if (::rename(sibling.c_str(), path.c_str()) != 0) return cleanup(errno);
  if (folder_sync == FolderSync::later) return ok();
  if (int err = sync_folder_errno(path.parent_path()); err != 0) return failed(err);
  return ok();
}

}  // namespace

Status write_file_durably(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode, int* os_error) {
  std::uint8_t tag[6];
  fill_random(tag);
  fs::path sibling = path;
  sibling += ".tmp-" + to_hex(tag);
  UniqueFd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    if (os_error) *os_error = errno;
    return fail(errno_text(errno));
  }
  return replace_through(fd, sibling, path, bytes, mode, FolderSync::now, os_error);
}

Status write_file_durably_via(const fs::path& path, const fs::path& sibling, std::span<const std::uint8_t> bytes,
                              mode_t mode, FolderSync folder_sync) {
  UniqueFd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(errno_text(errno));
  return replace_through(fd, sibling, path, bytes, mode, folder_sync, nullptr);
}

Status rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
  return sync_folder(to.parent_path());
}

Status make_private_folders(const fs::path& folder) {
  if (folder.empty()) return ok();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    return fail(errno_text(ENOTDIR));
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto r = make_private_folders(folder.parent_path()); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  return ok();
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tessaly
