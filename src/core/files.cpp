/*
 * File helpers over raw POSIX calls that report failure as Status or Result instead of throwing. A
 * durable write goes through a sibling created beside the target with a random suffix. The sibling
 * is written, fsynced and given its mode, then renamed over the target, and the folder is fsynced
 * so the rename itself lasts; any failing step unlinks the sibling. rewrite_in_place instead
 * overwrites an open file and puts its old bytes back if the write fails. Reads stop at a byte
 * limit, and the other helpers follow symlinks, make owner-only folders and read the umask.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/random.h"
#include "core/unique_fd.h"

namespace tessaly {

std::string errno_text(int err) { return std::strerror(err); }
// Example: ENOENT gives the strerror text followed by "(os error 2)".
std::string os_error_text(int err) { return fmt::format("{} (os error {})", errno_text(err), err); }

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // write may take fewer bytes than asked; the loop goes on from done, and EINTR retries without
  // moving.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Status sync_file(const fs::path& path) {
  // A read-only descriptor is enough for fsync.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error(errno));
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  return ok();
}

namespace {

Result<Bytes> read_up_to(const fs::path& path, std::size_t limit, bool refuse_larger) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  Bytes out;
  // Only for a regular file is st_size used, to refuse early or to reserve; any other file is read
  // until its end or the limit.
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
      return fail(errno_error(errno));
    }
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
  // Reaching exactly limit bytes does not prove the file ended, so one more byte is read to
  // decide. Example: with a limit of 10, an 11-byte file that is not regular fails here, while a
  // 10-byte one passes.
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
  // An empty folder means the current one, since the parent_path of a bare file name is empty.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error(errno));
  if (::fsync(fd.get()) != 0) return fail(errno_error(errno));
  return ok();
}

Result<UniqueFd> create_sibling(const fs::path& path, fs::path& sibling) {
  // Six random bytes give a twelve-digit hex suffix. O_EXCL refuses a name that already exists,
  // and 0600 keeps the file owner-only until it is finished.
  std::uint8_t tag[6];
  fill_random(tag);
  sibling = path;
  sibling += ".tmp-" + to_hex(tag);
  UniqueFd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  return fd;
}

namespace {

Status finish_replacement(UniqueFd& fd, const fs::path& sibling, const fs::path& path, mode_t mode,
                          FolderSync folder_sync) {
  auto cleanup = [&](Error error) {
    ::unlink(sibling.c_str());
    return fail(std::move(error));
  };
  // Mode and data are made durable before the rename, so the target name only ever points at a
  // complete file.
  if (::fchmod(fd.get(), mode) != 0) return cleanup(errno_error(errno));
  if (::fsync(fd.get()) != 0) return cleanup(errno_error(errno));
  // close is checked because it can report a delayed write error; release hands the descriptor
  // over so UniqueFd does not close it a second time.
  if (::close(fd.release()) != 0) return cleanup(errno_error(errno));
  if (::rename(sibling.c_str(), path.c_str()) != 0) return cleanup(errno_error(errno));
  // FolderSync::later leaves the folder's fsync to the caller.
  if (folder_sync == FolderSync::later) return ok();
  return sync_folder(path.parent_path());
}

// Fills the open sibling, syncs it and renames it over path; the sibling is
// removed again when any step fails.
Status replace_through(UniqueFd& fd, const fs::path& sibling, const fs::path& path, std::span<const std::uint8_t> bytes,
                       mode_t mode, FolderSync folder_sync = FolderSync::now) {
  if (auto w = write_all(fd.get(), bytes); !w) {
    ::unlink(sibling.c_str());
    return w;
  }
  return finish_replacement(fd, sibling, path, mode, folder_sync);
}

}  // namespace

Status replace_with_sibling(UniqueFd& fd, const fs::path& sibling, const fs::path& path, mode_t mode) {
  // The caller has already filled the sibling, so only the sync and the rename come before the
  // mode is set.
  if (::fsync(fd.get()) != 0 || ::rename(sibling.c_str(), path.c_str()) != 0) {
    // errno is saved before unlink can overwrite it.
    const int err = errno;
    ::unlink(sibling.c_str());
    return fail(errno_error(err));
  }
  // Only under its final name does the file take its mode: until then it
  // stays the owner's alone, whatever it holds.
  Status finished = ::fchmod(fd.get(), mode) == 0 ? ok() : Status(fail(errno_error(errno)));
  // A close error is reported only when fchmod succeeded, so the first failure is the one
  // returned.
  if (::close(fd.release()) != 0 && finished) finished = fail(errno_error(errno));
  if (!finished) return finished;
  return sync_folder(path.parent_path());
}

Status write_file_durably(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  fs::path sibling;
  auto fd = create_sibling(path, sibling);
  if (!fd) return fail(fd.error());
  return replace_through(*fd, sibling, path, bytes, mode);
}

Status write_file_durably_via(const fs::path& path, const fs::path& sibling, std::span<const std::uint8_t> bytes,
                              mode_t mode, FolderSync folder_sync) {
  // O_NOFOLLOW refuses a sibling path that is a symlink, and O_TRUNC empties any file already at
  // that name.
  UniqueFd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(errno_error(errno));
  return replace_through(fd, sibling, path, bytes, mode, folder_sync);
}

// Writes straight into path with no sibling, so a failure partway can leave the file partly
// written; the folder is not synced.
Status write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(errno_text(errno));
  // fchmod sets the mode on a file that already existed, which open's mode argument does not, and
  // it is not reduced by the umask.
  if (::fchmod(fd.get(), mode) != 0) return fail(errno_text(errno));
  if (auto w = write_all(fd.get(), bytes); !w) return w;
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  if (::close(fd.release()) != 0) return fail(errno_text(errno));
  return ok();
}

namespace {

Status pwrite_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite at offset done writes from the start of the file, whatever the descriptor's position.
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Result<Bytes> pread_all(int fd, std::size_t size) {
  Bytes out(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    // A file shorter than size ends the loop, and out shrinks to what was read.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

Status errno_status(int rc) { return rc == 0 ? ok() : Status(fail(errno_error(errno))); }

}  // namespace

// Overwrites an open file's content in place, so the same file takes the new bytes instead of a
// renamed copy. The old content is first read into memory so it can be restored if any later step
// fails.
Status rewrite_in_place(int fd, std::span<const std::uint8_t> bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_error(errno));
  auto old = pread_all(fd, static_cast<std::size_t>(st.st_size));
  if (!old) return fail(old.error());
  // When the file grows, room is reserved first, so a full disk fails before any old byte is
  // overwritten. EOPNOTSUPP means the file system cannot reserve, and the write goes ahead anyway;
  // any other error truncates the file back to its old size.
  if (bytes.size() > old->size()) {
    // posix_fallocate answers with the error rather than through errno.
    if (int err = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size())); err != 0 && err != EOPNOTSUPP) {
      (void)::ftruncate(fd, static_cast<off_t>(old->size()));
      return fail(errno_error(err));
    }
  }
  Status written = pwrite_all(fd, bytes);
  // Truncating cuts off the old tail when the new content is shorter. Example: 100 old bytes and
  // 60 new ones leave 60.
  if (written) written = errno_status(::ftruncate(fd, static_cast<off_t>(bytes.size())));
  if (written) written = errno_status(::fsync(fd));
  if (!written) {
    // The old content fits where it was, so putting it back needs no room.
    if (pwrite_all(fd, *old)) {
      (void)::ftruncate(fd, static_cast<off_t>(old->size()));
      (void)::fsync(fd);
    }
  }
  // The first error is returned whether or not the old content was put back.
  return written;
}

Result<fs::path> follow_links(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // as the system follows them
  fs::path at = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    // A path that cannot be lstat'ed, a missing target for instance, or that is not a link is
    // returned as it stands.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (links == kMaxLinks) return fail(errno_error(ELOOP));
    // A link's st_size is its target's length; when it is zero, 256 is used instead. The one spare
    // byte tells a complete read from a cut-off one.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return fail(errno_error(errno));
    if (static_cast<std::size_t>(n) >= target.size()) continue;  // changed while read: read it again
    target.resize(static_cast<std::size_t>(n));
    fs::path next(target);
    // A relative target is resolved against the link's own folder.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
}

Status rename_durably(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_error(errno));
  return sync_folder(to.parent_path());
}

// Recursion makes missing ancestors first, each with mode 0700, and folders that already exist
// keep their mode. EEXIST from a folder made meanwhile counts as success.
Status make_private_folders(const fs::path& folder) {
  if (folder.empty()) return ok();
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok();
    // Anything in the way that is not a folder fails with ENOTDIR.
    return fail(errno_error(ENOTDIR));
  }
  // The parent_path of "/" is "/" itself, which stops the recursion there.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto r = make_private_folders(folder.parent_path()); !r) return r;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error(errno));
  return ok();
}

mode_t process_umask() {
  // /proc is read first because umask can only be read by setting it, which briefly changes the
  // mask for every thread of the process.
  if (auto status = read_file("/proc/self/status", 1 << 16)) {
    std::string_view text(reinterpret_cast<const char*>(status->data()), status->size());
    if (auto at = text.find("\nUmask:"); at != std::string_view::npos) {
      // The field's octal text, " 0022" for example, gives 022, masked to the permission bits.
      std::string field(text.substr(at + 7, 16));
      return static_cast<mode_t>(std::strtoul(field.c_str(), nullptr, 8) & 0777);
    }
  }
  // Fallback when /proc cannot be read: the mask is set to 022 and then restored, so for a moment
  // it is changed for the whole process.
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// stat follows links, so a dangling link counts as absent, and any error, a refused permission
// too, reads as false.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tessaly
