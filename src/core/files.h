#pragma once
// File helpers with the library's rules: private modes, durable replacement,
// and error texts the user can read.
#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace tessaly {

namespace fs = std::filesystem;

// The operating system's text for an errno value.
std::string errno_text(int err);
// A system error as the application's own messages give it: its description
// and number, "Is a directory (os error 21)".
std::string os_error_text(int err);

// Writes every byte, retrying interrupted and short writes.
Status write_all(int fd, std::span<const std::uint8_t> bytes);
inline Status write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Syncs the file's content to disk.
Status sync_file(const fs::path& path);

// The whole file. Files larger than max_bytes are refused rather than read.
Result<Bytes> read_file(const fs::path& path, std::size_t max_bytes = SIZE_MAX);

// Up to n bytes from the start of the file (fewer when the file is shorter).
Result<Bytes> read_prefix(const fs::path& path, std::size_t n);

// Replaces (or creates) path with bytes so that a crash leaves either the old
// or the new content: a sibling is written and synced, renamed over path, and
// the folder is synced. The file gets the given mode. A link at path is
// replaced, never written through. A failing system call's errno is the
// error's os_error.
Status write_file_durably(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode = 0600);

// Whether a replacement syncs its folder itself, or the caller syncs it once
// for many files before anything refers to them.
enum class FolderSync { now, later };

// The same through a sibling the caller names (created, or truncated when a
// crashed attempt left it), so a leftover never piles up beside the file: the
// next attempt reuses it. A link at the sibling's path is refused.
Status write_file_durably_via(const fs::path& path, const fs::path& sibling, std::span<const std::uint8_t> bytes,
                              mode_t mode = 0600, FolderSync folder_sync = FolderSync::now);

// Creates or truncates path (a link there is refused, not followed), writes
// bytes and syncs the file, but not its folder: for a file that is not yet
// the only copy of anything, whose folder the caller syncs once for many.
Status write_file_synced(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode = 0600);

// A replacement written in pieces: create_sibling makes a new file beside
// path under a random name (exclusively, so nothing in the way is written
// through; mode 0600, so what is half-written is never readable by others),
// the caller fills it, and replace_with_sibling syncs it, renames it over
// path, and only then gives it mode (so that no name but path ever shows
// the content to others) and syncs the folder. Each removes the sibling
// when it fails before the rename.
Result<UniqueFd> create_sibling(const fs::path& path, fs::path& sibling);
Status replace_with_sibling(UniqueFd& fd, const fs::path& sibling, const fs::path& path, mode_t mode);

// Rewrites the regular file open (read and write) as fd in place with bytes,
// for a file that must stay the same file: one with other names (hard
// links), or in a folder that takes no new file. Room for the new content is
// claimed before any byte changes, so a full disk or a size limit refuses
// the write with the file as it was; a write that fails later puts the old
// content back. Synced. A failing system call's errno is the error's
// os_error.
Status rewrite_in_place(int fd, std::span<const std::uint8_t> bytes);

// What path names once every link at its end is followed, link after link:
// the first path that is no link, existing or not. A relative link is taken
// from its own folder. Error: ELOOP past 40 links, or the system's error for
// a link that cannot be read (with its os_error).
Result<fs::path> follow_links(const fs::path& path);

// The process's file-creation mask, read without changing it (setting it to
// read it back would race with any other thread creating a file meanwhile).
mode_t process_umask();

// Renames from over to and syncs the folder of to, so the rename survives a crash.
Status rename_durably(const fs::path& from, const fs::path& to);

Status sync_folder(const fs::path& folder);

// Creates the folder and any missing parents; folders made here get mode 0700.
Status make_private_folders(const fs::path& folder);

// True when the path's metadata can be read (links followed).
bool path_exists(const fs::path& path);

}  // namespace tessaly
