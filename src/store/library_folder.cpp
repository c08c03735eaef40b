/*
 * Finds this run's library folder and brings a previous edition's library, kept in a sibling
 * folder, into it. resolve_library_folder takes the override when one is set, else the given or
 * default app data folder, tidied. move_previous_library first moves the previous folder's
 * contents across, then renames the old-named database and its two companion files to the current
 * names.
 */
#include "store/library_folder.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/files.h"
#include "core/library_layout.h"

namespace tessaly {

Result<LibraryFolder> resolve_library_folder(const std::function<Result<std::filesystem::path>()>& app_data_folder) {
  auto overridden = library_folder_override();
  if (!overridden) return fail(overridden.error());
  // The override wins and is returned as given, not tidied.
  if (*overridden) return LibraryFolder{**overridden, true};
  // An empty callable falls back to the default app data folder.
  auto folder = app_data_folder ? app_data_folder() : default_app_data_folder();
  if (!folder) return fail(folder.error());
  return LibraryFolder{tidy_folder(*folder), false};
}

std::filesystem::path previous_library_folder(const std::filesystem::path& folder) {
  auto tidied = tidy_folder(folder);
  // A root path is its own parent, so it has no sibling folder.
  if (!tidied.has_parent_path() || tidied.parent_path() == tidied) return {};
  return tidied.parent_path() / kPreviousAppFolderName;
}

Status move_previous_library(const std::filesystem::path& app_data_folder) {
  const auto folder = tidy_folder(app_data_folder);
  const auto previous = previous_library_folder(folder);
  if (previous.empty()) return fail("No parent folder");

  // Runs only when the old folder has a database and this folder has neither name, so running it
  // again after a move changes nothing.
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
        // An entry already present here is kept; the old one stays in the previous folder.
        if (path_exists(folder / name)) continue;
        if (auto r = rename_durably(it->path(), folder / name); !r)
          return fail(fmt::format("Could not move the library: {}", r.error()));
      }
      // An error in the last increment ends the loop as well, so it is checked here.
      if (ec) return fail(ec.message());
      ::rmdir(previous.c_str());  // stays when entries were left in it
    }
  }

  // Each of the three files is renamed only when its old-named form exists and its new name is
  // still free.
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
