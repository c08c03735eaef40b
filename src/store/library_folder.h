#pragma once
// Where the library lives, and bringing over the previous edition's library.
// The default folder itself is found by core/library_location.h, which
// tessaly-mcp shares.
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/app_identity.h"
#include "core/library_location.h"
#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kPreviousAppFolderName = kPreviousAppId;

// The library folder of this run and whether TESSALY_DIR chose it.
struct LibraryFolder {
  std::filesystem::path path;
  bool overridden = false;
};
Result<LibraryFolder> resolve_library_folder(const std::function<Result<std::filesystem::path>()>& app_data_folder);

// The previous edition's folder: the sibling of folder named for it. Empty
// when folder has no parent.
std::filesystem::path previous_library_folder(const std::filesystem::path& folder);

// Moves the previous edition's library into app_data_folder once: the whole
// folder in one rename when app_data_folder does not exist yet, else entry by
// entry without replacing anything; then its database files take their new
// names. Does nothing once a database of either name is in app_data_folder.
Status move_previous_library(const std::filesystem::path& app_data_folder);

}  // namespace tessaly
