/*
 * Opens stored document files with fixed flags that refuse links and never block, then uses fstat
 * to accept only regular files. It reads each file whole at the size fstat gave and checks its
 * plain content against the recorded SHA-256. Stored paths must pass stored_name_in, so only names
 * directly inside the files folder are opened; open_stored_file_at serves callers that already
 * hold that folder open. read_stored_plain deciphers sealed files before hashing, while
 * read_stored_bytes_checked hands back the bytes as they are on disk. Content that fails any check
 * becomes the damaged error with kDamagedFileText.
 */
#include "store/stored_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/encoding.h"
#include "core/files.h"
#include "keys/digest.h"
#include "keys/library_keys.h"

namespace tessaly {

namespace {

Error damaged() { return Error(ErrorCode::damaged, std::string(kDamagedFileText)); }

// O_NONBLOCK: a pipe opens at once instead of waiting for a writer, and is
// then refused by its type. O_NOFOLLOW: a link is refused, not followed.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

Result<OpenStoredFile> checked(int fd) {
  OpenStoredFile file{UniqueFd(fd)};
  if (file.fd.get() < 0) {
    const int err = errno;
    // With O_NOFOLLOW, ELOOP means the last path component is a link, so it is reported as damaged
    // rather than as a system error.
    if (err == ELOOP) return fail(damaged());
    return fail(errno_error(err));
  }
  if (::fstat(file.fd.get(), &file.st) != 0) return fail(errno_error(errno));
  // A folder gets the system's "Is a directory" text; a pipe, socket or device gets the damaged
  // error.
  if (S_ISDIR(file.st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(file.st.st_mode)) return fail(damaged());
  return file;
}

Status matches(std::span<const std::uint8_t> plain, std::string_view sha256) {
  if (sha256_hex(plain) != sha256) return fail(damaged());
  return ok();
}

}  // namespace

std::string stored_name_in(const std::filesystem::path& files_dir, std::string_view stored_path) {
  const std::filesystem::path path(stored_path);
  // The parent must equal files_dir exactly. With files_dir "/lib/files", "/lib/files/a" gives
  // "a", while "/lib/files/sub/a" gives empty. "/lib/files/" has parent "/lib/files" but an empty
  // filename, which the next check refuses.
  if (path.parent_path() != files_dir) return {};
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

Result<OpenStoredFile> open_stored_file_at(int files_fd, const std::string& name) {
  return checked(::openat(files_fd, name.c_str(), kOpenFlags));
}

Result<OpenStoredFile> open_stored_file(const std::filesystem::path& files_dir, std::string_view stored_path) {
  // An embedded NUL would cut the C string short, so the file opened would not be the one the row
  // names.
  if (stored_path.find('\0') != std::string_view::npos) return fail(damaged());
  const std::string path(stored_path);
  if (stored_name_in(files_dir, stored_path).empty()) {
    // A row that points elsewhere is not read; when nothing is there at all
    // it is the missing file it looks like.
    struct stat st {};
    // A path outside the folder is called missing only when lstat finds nothing there; every other
    // case is damaged.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return fail(errno_error(ENOENT));
    return fail(damaged());
  }
  return checked(::open(path.c_str(), kOpenFlags));
}

Result<Bytes> read_open_stored_file(OpenStoredFile& file, std::size_t headroom) {
  // The length comes from fstat at open time, so bytes appended after the open are never read.
  const auto size = static_cast<std::size_t>(file.st.st_size);
  Bytes out;
  out.reserve(size + headroom);
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(file.fd.get(), out.data() + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    // End of file before the recorded size means the file shrank, which counts as damage.
    if (n == 0) return fail(damaged());
    done += static_cast<std::size_t>(n);
  }
  return out;
}

Result<Bytes> read_stored_plain(const std::filesystem::path& files_dir, const LibraryKeys& keys,
                                std::string_view stored_path, std::string_view sha256) {
  auto file = open_stored_file(files_dir, stored_path);
  if (!file) return fail(file.error());
  auto bytes = read_open_stored_file(*file);
  if (!bytes) return fail(bytes.error());
  // The descriptor is closed before the deciphering.
  file->fd.reset();
  auto plain = open_file_bytes(keys, std::move(*bytes));
  // A sealed file that fails to open with the keys is reported as damaged, not with its own error.
  if (!plain) return fail(damaged());
  if (auto r = matches(*plain, sha256); !r) return fail(r.error());
  return plain;
}

Result<Bytes> read_stored_bytes_checked(const Store& store, std::string_view stored_path, std::string_view sha256) {
  auto file = open_stored_file(store.files_dir(), stored_path);
  if (!file) return fail(file.error());
  auto bytes = read_open_stored_file(*file);
  if (!bytes) return fail(bytes.error());
  // Without a sealed header the bytes are the plain content, so they are hashed directly.
  if (!has_sealed_header(*bytes)) {
    if (auto r = matches(*bytes, sha256); !r) return fail(r.error());
    return bytes;
  }
  auto digest = sealed_plain_sha256(store.keys().file_key, *bytes);
  if (!digest || to_hex(*digest) != sha256) return fail(damaged());
  return bytes;
}

}  // namespace tessaly
