#pragma once
// The backup a join makes before it changes any key: a copy of the whole
// library folder beside it, synced to disk before the copy counts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly {

// Copies folders and regular files (a link to a regular file by its
// content) at every depth; sockets, FIFOs, devices and links to anything
// else are skipped without being opened (the AI bridge's socket lives in the
// library folder). left_out names one entry of the top level to skip. Every
// file and folder copied is synced. Folders are made 0700, files 0600.
// Error: the file system's text of the first failure; what was copied so far
// stays.
Status copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& destination,
                        std::string_view left_out = {});

// "{}.backup-before-join-{}": the library folder's last component (or
// "library" when it has none or it is not UTF-8) and the seconds since 1970
// (0 for a clock before it).
std::string backup_folder_name(const std::filesystem::path& library_folder, std::int64_t seconds);

// Makes a new, empty backup folder beside the library folder (a name
// already taken gets "-2", "-3", ... appended), mode 0700, and syncs the
// folder that holds it. Error: the file system's text.
Result<std::filesystem::path> make_backup_folder(const std::filesystem::path& library_folder, std::int64_t seconds);

}  // namespace tessaly
