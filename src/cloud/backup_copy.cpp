#include "cloud/backup_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/files.h"
#include "core/unique_fd.h"
#include "core/text.h"
#include "store/join_backups.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A library folder is a few levels deep; far deeper is not ours to copy and
// would only exhaust the stack.
constexpr int kMaxDepth = 64;
constexpr int kMaxNameTries = 1000;

Status errno_failure() { return fail(errno_text(errno)); }

// A failure names the file or folder it is about: on a full disk or a file
// that cannot be read, the user learns which one.
Status about(const fs::path& path, Status status) {
  if (status) return status;
  return fail(fmt::format("{}: {}", path.string(), status.error()));
}

Status copy_bytes(int from, int to) {
  std::uint8_t buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (n == 0) return ok();
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno_failure();
      }
      done += w;
    }
  }
}

// Copies the regular file name of src_dir to dst_dir. follow says whether a
// link at name is followed (the listing said it is a link to a regular file).
Status copy_file_at(int src_dir, int dst_dir, const char* name, bool follow, const fs::path& src_path,
                    const fs::path& dst_path) {
  // O_NONBLOCK: should the entry have become a FIFO since it was listed, the
  // open returns at once and the check below skips it.
  UniqueFd from(::openat(src_dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (from.get() < 0) return about(src_path, errno_failure());
  struct stat st {};
  if (::fstat(from.get(), &st) != 0) return about(src_path, errno_failure());
  if (!S_ISREG(st.st_mode)) return ok();
  UniqueFd to(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0) return about(dst_path, errno_failure());
  if (auto r = copy_bytes(from.get(), to.get()); !r) return about(dst_path, r);
  if (::fsync(to.get()) != 0) return about(dst_path, errno_failure());
  if (::close(to.release()) != 0) return about(dst_path, errno_failure());
  return ok();
}

// The folder being filled, which is never copied into itself, should it lie
// inside the source.
struct Destination {
  dev_t dev;
  ino_t ino;
};

// The two paths name the folders for error texts only.
struct Where {
  fs::path source;
  fs::path destination;
};

Status copy_tree_at(int src_dir, int dst_dir, std::string_view left_out, const Destination& root, int depth,
                    const Where& where);

Status copy_folder_at(int src_dir, int dst_dir, const char* name, const Destination& root, int depth,
                      const Where& where) {
  if (depth > kMaxDepth) return fail("The folder is nested too deeply.");
  const Where inner{where.source / name, where.destination / name};
  struct stat st {};
  if (::fstatat(src_dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return about(inner.source, errno_failure());
  if (st.st_dev == root.dev && st.st_ino == root.ino) return ok();
  if (::mkdirat(dst_dir, name, 0700) != 0 && errno != EEXIST) return about(inner.destination, errno_failure());
  UniqueFd from(::openat(src_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) return about(inner.source, errno_failure());
  UniqueFd to(::openat(dst_dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (to.get() < 0) return about(inner.destination, errno_failure());
  return copy_tree_at(from.get(), to.get(), {}, root, depth + 1, inner);
}

// What to do with one entry, from the listing's type where it gives one.
enum class Kind { folder, file, link_to_file, skip };

Result<Kind> kind_of(int src_dir, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_UNKNOWN) {
    struct stat st {};
    if (::fstatat(src_dir, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text(errno));
    if (S_ISDIR(st.st_mode))
      type = DT_DIR;
    else if (S_ISREG(st.st_mode))
      type = DT_REG;
    else if (S_ISLNK(st.st_mode))
      type = DT_LNK;
    else
      return Kind::skip;
  }
  switch (type) {
    case DT_DIR:
      return Kind::folder;
    case DT_REG:
      return Kind::file;
    case DT_LNK: {
      // Only the link's target is looked at, never opened, unless it is a
      // regular file: a link to a folder could lead out of the library or
      // round in a circle, and a dangling one has nothing to copy.
      struct stat st {};
      if (::fstatat(src_dir, entry.d_name, &st, 0) != 0) return Kind::skip;
      return S_ISREG(st.st_mode) ? Kind::link_to_file : Kind::skip;
    }
    default:
      return Kind::skip;
  }
}

Status copy_tree_at(int src_dir, int dst_dir, std::string_view left_out, const Destination& root, int depth,
                    const Where& where) {
  int listing_fd = ::dup(src_dir);
  if (listing_fd < 0) return about(where.source, errno_failure());
  DIR* dir = ::fdopendir(listing_fd);
  if (!dir) {
    int err = errno;
    ::close(listing_fd);
    return about(where.source, fail(errno_text(err)));
  }
  ::rewinddir(dir);
  Status result = ok();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) result = about(where.source, errno_failure());
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!left_out.empty() && name == left_out) continue;
    auto kind = kind_of(src_dir, *entry);
    if (!kind) {
      result = about(where.source / entry->d_name, fail(std::move(kind.error())));
      break;
    }
    Status copied = ok();
    switch (*kind) {
      case Kind::folder:
        copied = copy_folder_at(src_dir, dst_dir, entry->d_name, root, depth, where);
        break;
      case Kind::file:
      case Kind::link_to_file:
        copied = copy_file_at(src_dir, dst_dir, entry->d_name, *kind == Kind::link_to_file,
                              where.source / entry->d_name, where.destination / entry->d_name);
        break;
      case Kind::skip:
        break;
    }
    if (!copied) {
      result = copied;
      break;
    }
  }
  ::closedir(dir);
  if (!result) return result;
  // The folder's entries are on disk before the copy counts as made.
  if (::fsync(dst_dir) != 0) return about(where.destination, errno_failure());
  return ok();
}

}  // namespace

Status copy_folder_tree(const fs::path& source, const fs::path& destination, std::string_view left_out) {
  if (auto r = make_private_folders(destination); !r) return about(destination, r);
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (from.get() < 0) return about(source, errno_failure());
  UniqueFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (to.get() < 0) return about(destination, errno_failure());
  struct stat st {};
  if (::fstat(to.get(), &st) != 0) return about(destination, errno_failure());
  return copy_tree_at(from.get(), to.get(), left_out, Destination{st.st_dev, st.st_ino}, 0, Where{source, destination});
}

std::string backup_folder_name(const fs::path& library_folder, std::int64_t seconds) {
  return fmt::format("{}{}", join_backup_prefix(library_folder), seconds < 0 ? 0 : seconds);
}

Result<fs::path> make_backup_folder(const fs::path& library_folder, std::int64_t seconds) {
  const fs::path parent = library_folder.parent_path();
  const std::string name = backup_folder_name(library_folder, seconds);
  for (int n = 1; n <= kMaxNameTries; ++n) {
    fs::path folder = parent / (n == 1 ? name : fmt::format("{}-{}", name, n));
    if (::mkdir(folder.c_str(), 0700) == 0) {
      if (auto r = sync_folder(parent); !r) return fail(std::move(r.error()));
      return folder;
    }
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail(errno_text(EEXIST));
}

}  // namespace tessaly
