#pragma once
// Handing things to the desktop: addresses to the default handler, files to
// the file manager. Never a shell. (Opening a decrypted copy with its
// default application belongs to the documents module's opener.)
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

}  // namespace tessaly
