#include "store/library_folder.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/files.h"
#include "store/startup.h"

namespace tessaly {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& folder, std::string_view name, std::string_view suffix) {
  return folder / (std::string(name) + std::string(suffix));
}

}  // namespace

Result<LibraryFolder> resolve_library_folder(const std::function<Result<std::filesystem::path>()>& app_data_folder) {
  auto overridden = library_folder_override();
  if (!overridden) return fail(overridden.error());
  if (*overridden) return LibraryFolder{**overridden, true};
  auto folder = app_data_folder ? app_data_folder() : default_app_data_folder();
  if (!folder) return fail(folder.error());
  return LibraryFolder{tidy_folder(*folder), false};
}

std::filesystem::path previous_library_folder(const std::filesystem::path& folder) {
  auto tidied = tidy_folder(folder);
  if (!tidied.has_parent_path() || tidied.parent_path() == tidied) return {};
  return tidied.parent_path() / kPreviousAppFolderName;
}

Status move_previous_library(const std::filesystem::path& app_data_folder) {
  const auto folder = tidy_folder(app_data_folder);
  const auto previous = previous_library_folder(folder);
  if (previous.empty()) return fail("No parent folder");

  if (path_exists(previous / kPreviousDatabaseName) && !path_exists(folder / kDatabaseName) &&
      !path_exists(folder / kPreviousDatabaseName)) {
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

  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    auto from = with_suffix(folder, kPreviousDatabaseName, suffix);
    auto to = with_suffix(folder, kDatabaseName, suffix);
    if (!path_exists(from) || path_exists(to)) continue;
    if (auto r = rename_durably(from, to); !r)
      return fail(fmt::format("Could not rename the library file: {}", r.error()));
  }
  return ok();
}

}  // namespace tessaly
