#pragma once
// The backup folders a join makes beside the library folder, named
// "<library folder's name>.backup-before-join-<seconds>[-<n>]". A backup is
// made holding a marker file; the marker goes once the join's new key is
// saved, from when the backup is the only copy of the library as it was
// under its old key. A backup that still holds the marker is of a join that
// went back (or never got going), and the library it copied is the one in
// place: the first start that opens the library whole removes it.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kUnfinishedJoinMarker = "join-not-finished";

// "<last component>.backup-before-join-": the library folder's last
// component, or "library" when it has none or it is not UTF-8.
std::string join_backup_prefix(const std::filesystem::path& library_folder);

// Writes the marker into the (new, empty) backup folder, durably.
Status mark_join_backup_unfinished(const std::filesystem::path& backup);

// Removes the marker durably; a backup without one is left as it is.
Status keep_join_backup(const std::filesystem::path& backup);

// Removes every backup folder beside the library folder that is named as
// the join names them, is a folder (not a link) and holds the marker.
// Failures are passed over: the next start tries again.
void remove_unfinished_join_backups(const std::filesystem::path& library_folder);

}  // namespace tessaly
