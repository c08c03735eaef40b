#pragma once
// Handing things to the desktop: addresses to the default handler, files to
// the file manager, paths to their default application. Never a shell.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace tessaly {

// Opens an http, https, mailto or tel address with the system's default
// handler; every other address is refused with an error text.
Status open_link(const std::string& uri);

// Shows the item selected in the file manager (FileManager1 over D-Bus);
// without one, opens the folder that holds it.
Status reveal_item(const std::filesystem::path& path);

// Opens a file with its default application through GIO. Files whose type
// would be run rather than shown (programs, scripts, desktop entries) are
// refused.
Status open_path(const std::filesystem::path& path);

}  // namespace tessaly
