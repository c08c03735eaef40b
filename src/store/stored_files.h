#pragma once
// The one way a stored document file is read. Every reader goes through
// here: the document commands, the reading workers, export and opened
// copies, cloud upload and joining, and the start-up repairs.
//
// A stored file is taken only when it is a regular file directly inside the
// files folder, reached without following a link and opened without
// blocking (a pipe put in its place never holds a reader), and its plain
// content, sealed or not, has the SHA-256 its row recorded at import. So a
// flipped bit, an emptied file, another document's sealed file or a link
// are all refused with kDamagedFileText, never handed out as the document.
#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "store/store.h"

namespace tessaly {

inline constexpr std::string_view kDamagedFileText = "This file is damaged or was changed outside Tessaly.";

// The stored file opened for reading, with its metadata. A missing file
// gives the system's text (code not_found), a folder "Is a directory"; a
// file outside files_dir, a link, or anything else but a regular file gives
// kDamagedFileText (code damaged); other failures give the system's text.
struct OpenStoredFile {
  UniqueFd fd;
  struct stat st {};
};
Result<OpenStoredFile> open_stored_file(const std::filesystem::path& files_dir, std::string_view stored_path);

// The same for a name inside the files folder open as files_fd (start-up
// reads every stored file's first bytes this way, each name resolved once).
Result<OpenStoredFile> open_stored_file_at(int files_fd, const std::string& name);

// The file name of a stored path directly inside files_dir; empty when the
// path lies anywhere else.
std::string stored_name_in(const std::filesystem::path& files_dir, std::string_view stored_path);

// The bytes of an open stored file as they are on disk; a file shorter than
// its metadata said is damaged. headroom bytes of room are kept after them.
Result<Bytes> read_open_stored_file(OpenStoredFile& file, std::size_t headroom = 0);

// The document's plain content: a sealed file opened with the file key, a
// plain one (from before files were sealed) as it is, either one checked
// against sha256 (64 lower-case hexadecimal digits).
Result<Bytes> read_stored_plain(const std::filesystem::path& files_dir, const LibraryKeys& keys,
                                std::string_view stored_path, std::string_view sha256);
inline Result<Bytes> read_stored_plain(const Store& store, std::string_view stored_path, std::string_view sha256) {
  return read_stored_plain(store.files_dir(), store.keys(), stored_path, sha256);
}

// The stored bytes exactly as they are on disk, once their plain content
// was checked against sha256 (a sealed file is deciphered for the check
// only, a piece at a time).
Result<Bytes> read_stored_bytes_checked(const Store& store, std::string_view stored_path, std::string_view sha256);

}  // namespace tessaly
