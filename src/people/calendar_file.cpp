#include "people/calendar_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <span>
#include <string>

#include "core/files.h"
#include "core/text.h"

namespace tessaly {

namespace {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", errno_text(err), err); }

}  // namespace

Status save_calendar_file(std::string_view path, std::string_view content) {
  if (!text::lower(path).ends_with(".ics")) return fail(std::string(kCalendarNeedsIcs));
  if (path.find('\0') != std::string_view::npos) return fail("file name contained an unexpected NUL byte");
  const fs::path target{std::string(path)};

  mode_t mode = 0666 & ~process_umask();
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
    if (S_ISREG(st.st_mode)) {
      if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(os_error_text(errno));
      mode = st.st_mode & 0777;
    }
  } else if (errno != ENOENT) {
    return fail(os_error_text(errno));
  }

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  if (auto r = write_file_durably(target, bytes, mode); !r)
    return fail(r.error().os_error ? os_error_text(r.error().os_error) : r.error().text);
  return ok();
}

}  // namespace tessaly
