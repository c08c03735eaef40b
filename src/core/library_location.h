#pragma once
// Where the library folder is: named by TESSALY_DIR, or the application data
// folder. The application and tessaly-mcp, which must find the bridge socket
// in the same folder, both ask here.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_identity.h"
#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kAppFolderName = kAppId;

// Without a trailing separator or "." and ".." parts, so that a folder's
// parent and the path texts derived from it are the expected ones.
std::filesystem::path tidy_folder(const std::filesystem::path& path);

// TESSALY_DIR made absolute and tidy; nullopt when it is unset. An empty
// value is taken as unset: it would otherwise put the library in whatever
// folder the process happened to start in.
Result<std::optional<std::filesystem::path>> library_folder_override();

// $XDG_DATA_HOME/com.tessaly.app, or ~/.local/share/com.tessaly.app.
Result<std::filesystem::path> default_app_data_folder();

}  // namespace tessaly
