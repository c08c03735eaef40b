#include "store/library_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>
#include <vector>

#include "core/files.h"
#include "store/library_layout.h"

namespace tessaly {

namespace {

// Without a trailing separator or "." and ".." parts, so that the folder's
// parent and the path texts stored in the database are the expected ones.
std::filesystem::path tidy(const std::filesystem::path& path) {
  auto out = path.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

const char* nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> default_app_data_folder() {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* data = nonempty_env("XDG_DATA_HOME"); data && data[0] == '/') {
    return tidy(std::filesystem::path(data) / kAppFolderName);
  }
  std::string home;
  if (const char* env = nonempty_env("HOME")) {
    home = env;
  } else {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
      home = found->pw_dir;
  }
  if (home.empty()) return fail("Could not find the home folder for the library.");
  return tidy(std::filesystem::path(home) / ".local" / "share" / kAppFolderName);
}

Result<LibraryFolder> resolve_library_folder(const std::function<Result<std::filesystem::path>()>& app_data_folder) {
  // An empty TESSALY_DIR is taken as unset: it would otherwise put the
  // library in whatever folder the process happened to start in.
  if (const char* dir = nonempty_env("TESSALY_DIR")) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(dir, ec);
    if (ec) return fail(fmt::format("Could not find the library folder {}: {}", dir, ec.message()));
    return LibraryFolder{tidy(absolute), true};
  }
  auto folder = app_data_folder ? app_data_folder() : default_app_data_folder();
  if (!folder) return fail(folder.error());
  return LibraryFolder{tidy(*folder), false};
}

std::filesystem::path previous_library_folder(const std::filesystem::path& folder) {
  auto tidied = tidy(folder);
  if (!tidied.has_parent_path() || tidied.parent_path() == tidied) return {};
  return tidied.parent_path() / kPreviousAppFolderName;
}

Status move_previous_library(const std::filesystem::path& app_data_folder) {
  const auto folder = tidy(app_data_folder);
  const auto previous = previous_library_folder(folder);
  if (previous.empty()) return fail("No parent folder");

  if (path_exists(previous / layout::kPreviousDatabaseName) && !path_exists(layout::database_path(folder)) &&
      !path_exists(folder / layout::kPreviousDatabaseName)) {
    if (!path_exists(folder)) {
      if (auto r = rename_durably(previous, folder); !r)
        return fail(fmt::format("Could not move the library: {}", r.error()));
    } else {
      std::error_code ec;
      std::filesystem::directory_iterator it(previous, ec);
      if (ec) return fail(ec.message());
      for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(ec.message());
        auto name = it->path().filename();
        if (path_exists(folder / name)) continue;
        if (auto r = rename_durably(it->path(), folder / name); !r)
          return fail(fmt::format("Could not move the library: {}", r.error()));
      }
      if (ec) return fail(ec.message());
      ::rmdir(previous.c_str());  // stays when entries were left in it
    }
  }

  const std::string_view suffixes[] = {"", layout::kDatabaseCompanions[0], layout::kDatabaseCompanions[1]};
  for (std::string_view suffix : suffixes) {
    auto from = layout::with_suffix(folder / layout::kPreviousDatabaseName, suffix);
    auto to = layout::with_suffix(layout::database_path(folder), suffix);
    if (!path_exists(from) || path_exists(to)) continue;
    if (auto r = rename_durably(from, to); !r)
      return fail(fmt::format("Could not rename the library file: {}", r.error()));
  }
  return ok();
}

}  // namespace tessaly
