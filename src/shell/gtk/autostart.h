#pragma once
// Launch at log-in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/com.tessaly.app.desktop.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace tessaly {

std::filesystem::path autostart_entry_path();

// The entry's text for the executable at exe (quoted as desktop entries require).
std::string autostart_entry(const std::filesystem::path& exe);

Status enable_autostart(const std::filesystem::path& exe);
Status disable_autostart();
bool autostart_enabled();

}  // namespace tessaly
