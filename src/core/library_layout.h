#pragma once
// Every name inside the library folder, made here and nowhere else:
//
//   <folder>/tessaly.db              the database (SQLCipher, write-ahead log)
//   <folder>/tessaly.db-wal, -shm    its log and shared-memory companions
//   <folder>/tessaly.db.encrypting   the encrypted copy while a plain database
//                                    is encrypted in place
//   <folder>/files/<id><.ext>        stored files, sealed
//   <folder>/files/<name>.partial    a stored file being written by import
//   <folder>/files/<name>.encrypting a plain stored file being sealed
//   <folder>/opened/run-<tag>/       decrypted copies opened with the desktop,
//                                    one folder a run, held locked while it runs
//   <folder>/mcp.sock                the AI bridge's socket while a run has
//                                    the library open
//   <folder>/export-siblings/<tag>   the path of a named sibling an export is
//                                    writing outside the library (where the
//                                    file system has no unnamed files), until
//                                    it is renamed or removed
//   <folder>/join-journal            what a join in progress staged, until
//                                    it is finished (store/join_journal.h)
//   <folder>/tessaly.db.rekeyed,     the database and stored files sealed
//   <folder>/files/<id>.rekeyed      with a joined library's key, until
//                                    they are renamed in
//
// The previous edition's folder held quorrel.db with the same companions.
//
// Names only, in core, so tessaly-mcp finds the socket by the same rule.
#include <array>
#include <filesystem>
#include <string_view>

#include "core/uuid.h"

namespace tessaly::layout {

inline constexpr std::string_view kDatabaseName = "tessaly.db";
inline constexpr std::string_view kPreviousDatabaseName = "quorrel.db";
// The companions of a database file, as suffixes of its name.
inline constexpr std::array<std::string_view, 2> kDatabaseCompanions = {"-wal", "-shm"};

inline std::filesystem::path database_path(const std::filesystem::path& folder) { return folder / kDatabaseName; }
inline std::filesystem::path files_dir(const std::filesystem::path& folder) { return folder / "files"; }
inline std::filesystem::path opened_dir(const std::filesystem::path& folder) { return folder / "opened"; }
inline std::filesystem::path mcp_socket_path(const std::filesystem::path& folder) { return folder / "mcp.sock"; }
inline std::filesystem::path export_siblings_dir(const std::filesystem::path& folder) {
  return folder / "export-siblings";
}
inline std::filesystem::path join_journal_path(const std::filesystem::path& folder) { return folder / "join-journal"; }

// The sibling named for path with suffix appended ("tessaly.db" + "-wal").
inline std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  auto out = path;
  out += std::string(suffix);
  return out;
}

// A stored file's name: a document id (a UUID), alone or with a dot and the
// lower-cased extension of the file it was imported from, which holds no
// further dot. So "<id>.pdf.partial" is a sibling, never a stored file.
inline bool is_stored_file_name(std::string_view name) {
  constexpr std::size_t kIdLength = 36;
  if (name.size() < kIdLength || !is_hyphenated_uuid(name.substr(0, kIdLength))) return false;
  const std::string_view rest = name.substr(kIdLength);
  if (rest.empty()) return true;
  return rest[0] == '.' && rest.find_first_of("./", 1) == std::string_view::npos;
}

// The siblings a crash can leave beside stored files.
inline constexpr std::array<std::string_view, 2> kTransientSuffixes = {".partial", ".encrypting"};

inline std::filesystem::path encrypting_sibling(const std::filesystem::path& path) {
  return with_suffix(path, ".encrypting");
}
inline std::filesystem::path partial_sibling(const std::filesystem::path& path) {
  return with_suffix(path, ".partial");
}
inline std::filesystem::path rekeyed_sibling(const std::filesystem::path& path) {
  return with_suffix(path, ".rekeyed");
}

}  // namespace tessaly::layout
