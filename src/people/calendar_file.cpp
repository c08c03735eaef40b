/*
 * Saves caller-given calendar text to an absolute .ics path, after follow_links resolves any link
 * so the file it leads to is the one written. lstat on that target chooses the permission bits and
 * tells whether it is an existing writable regular file. Such a file is rewritten in place through
 * an open descriptor when it has several hard links, or when write_file_durably fails with EACCES
 * or EPERM. Every other case is left to write_file_durably.
 */
#include "people/calendar_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <span>
#include <string>

#include "core/files.h"
#include "core/unique_fd.h"
#include "core/text.h"

namespace tessaly {

namespace {

// An OS error number takes precedence over the stored text, so messages use the system's wording
// when there is one.
std::string error_text(const Error& error) { return error.os_error ? os_error_text(error.os_error) : error.text; }

Status write_in_place(const fs::path& target, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  if (auto r = rewrite_in_place(fd.get(), bytes); !r) return fail(error_text(r.error()));
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return ok();
}

}  // namespace

Status save_calendar_file(std::string_view path, std::string_view content) {
  if (!text::lower(path).ends_with(".ics")) return fail(std::string(kCalendarNeedsIcs));
  // Checked before any c_str call, because c_str would cut the path at the NUL.
  if (path.find('\0') != std::string_view::npos) return fail("file name contained an unexpected NUL byte");
  if (!path.starts_with('/')) return fail(std::string(kCalendarNeedsFullPath));
  // Written through links: the calendar the person chose is the file the
  // link leads to, and the link stays.
  auto followed = follow_links(fs::path{std::string(path)});
  if (!followed) return fail(error_text(followed.error()));
  const fs::path& target = *followed;

  // With a umask of 022, a new file gets 0644.
  mode_t mode = 0666 & ~process_umask();
  struct stat st {};
  bool writable_file = false;
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (S_ISREG(st.st_mode)) {
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_error_text(errno));
      mode = st.st_mode & 0777;
      writable_file = true;
    }
  } else if (errno != ENOENT) {
    return fail(os_error_text(errno));
  }

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  // A file with other names stays the one file they all name.
  if (writable_file && st.st_nlink > 1) return write_in_place(target, bytes);
  if (auto r = write_file_durably(target, bytes, mode); !r) {
    const int err = r.error().os_error;
    // Only an existing writable file falls back to an in-place rewrite; a new file has nothing to
    // rewrite.
    if (writable_file && (err == EACCES || err == EPERM)) return write_in_place(target, bytes);
    return fail(err ? os_error_text(err) : r.error().text);
  }
  return ok();
}

}  // namespace tessaly
