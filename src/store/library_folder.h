#pragma once
// Where the library lives, and bringing over the previous edition's library.
// resolve_library_folder is declared in store/startup.h; the default folder
// itself is found by core/library_location.h.
#include <filesystem>
#include <string_view>

#include "core/library_location.h"
#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kPreviousAppFolderName = "com.quorrel.app";
inline constexpr std::string_view kDatabaseName = "tessaly.db";
inline constexpr std::string_view kPreviousDatabaseName = "quorrel.db";

// The previous edition's folder: the sibling of folder named for it. Empty
// when folder has no parent.
std::filesystem::path previous_library_folder(const std::filesystem::path& folder);

// Moves the previous edition's library into app_data_folder once: the whole
// folder in one rename when app_data_folder does not exist yet, else entry by
// entry without replacing anything; then its database files take their new
// names. Does nothing once a database of either name is in app_data_folder.
Status move_previous_library(const std::filesystem::path& app_data_folder);

}  // namespace tessaly
