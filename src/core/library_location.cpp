/*
 * Works out library folders from the environment: an override from TESSALY_DIR, or a default under
 * XDG_DATA_HOME, HOME or the user's password entry, each passed through tidy_folder.
 */
#include "core/library_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tessaly {

namespace {

// An unset variable and an empty one both give null.
const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path tidy_folder(const std::filesystem::path& path) {
  auto out = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty filename, so "/a/b/" becomes "/a/b",
  // while "/" stays the root.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

Result<std::optional<std::filesystem::path>> library_folder_override() {
  const char* dir = nonempty_env("TESSALY_DIR");
  if (!dir) return std::optional<std::filesystem::path>();
  std::error_code ec;
  // A relative value is made absolute against the current folder.
  auto absolute = std::filesystem::absolute(dir, ec);
  if (ec) return fail(fmt::format("Could not find the library folder {}: {}", dir, ec.message()));
  return std::optional<std::filesystem::path>(tidy_folder(absolute));
}

Result<std::filesystem::path> default_app_data_folder() {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* data = nonempty_env("XDG_DATA_HOME"); data && data[0] == '/') {
    return tidy_folder(std::filesystem::path(data) / kAppFolderName);
  }
  std::string home;
  if (const char* env = nonempty_env("HOME")) {
    home = env;
  } else {
    // Reached only when HOME is unset or empty; a failed lookup leaves home empty and so fails
    // below.
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return fail("Could not find the home folder for the library.");
  return tidy_folder(std::filesystem::path(home) / ".local" / "share" / kAppFolderName);
}

}  // namespace tessaly
