#include "store/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "core/files.h"
#include "core/encoding.h"
#include "core/unique_fd.h"
#include "store/columns.h"
#include "core/library_layout.h"

namespace tessaly {

namespace {

constexpr std::array<char, 16> kPlainHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                               'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

constexpr std::string_view kListTables =
    "select name from sqlite_master where type = 'table' and name not like 'sqlite_%' "
    "and sql not like 'create virtual%' collate nocase";

// The key goes to SQLCipher as a raw key: "x'<64 hex digits>'" skips the
// passphrase derivation. The same text is accepted as a bound attach key.
Result<std::string> raw_key_text(const std::string& database_key) {
  auto bytes = from_hex(database_key);
  if (database_key.size() != 64 || !bytes) return fail("The database key is not 64 hexadecimal characters.");
  return fmt::format("x'{}'", database_key);
}

// A leftover that cannot be removed is overwritten or ignored later.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

Result<Connection> encrypt_in_place(const std::filesystem::path& path, const std::string& database_key) {
  auto key_text = raw_key_text(database_key);
  if (!key_text) return fail(key_text.error());

  auto plain = Connection::open(path);
  if (!plain) return fail(plain.error());
  if (auto r = plain->exec("pragma wal_checkpoint(truncate);"); !r) return fail(r.error());

  std::vector<std::string> tables;
  {
    auto list = plain->prepare(kListTables);
    if (!list) return fail(list.error());
    auto names = collect_texts(*list);
    if (!names) return fail(names.error());
    tables = std::move(*names);
  }

  auto copy = layout::encrypting_sibling(path);
  remove_quietly(copy);

  {
    // Path and key are bound, so no file name can change the statement.
    auto attach = plain->prepare("attach database ?1 as enc key ?2");
    if (!attach) return fail(fmt::format("Couldn't encrypt the library: {}", attach.error()));
    attach->bind(1, copy.string()).bind(2, *key_text);
    if (auto r = attach->run(); !r) return fail(fmt::format("Couldn't encrypt the library: {}", r.error()));
  }
  if (auto r = plain->exec("select sqlcipher_export('enc'); detach database enc;"); !r) {
    (void)plain->exec("detach database enc");  // the export's error is the one to report
    return fail(fmt::format("Couldn't encrypt the library: {}", r.error()));
  }

  auto version = read_user_version(*plain);
  if (!version) return fail(version.error());

  {
    auto encrypted = open_keyed(copy, database_key);
    if (!encrypted) return fail(encrypted.error());
    if (auto r = encrypted->exec(fmt::format("pragma user_version = {};", *version)); !r) return fail(r.error());
    for (const auto& table : tables) {
      auto before = count_rows(*plain, table);
      if (!before) return fail(before.error());
      auto after = count_rows(*encrypted, table);
      if (!after) return fail(after.error());
      if (*before != *after) {
        encrypted->close();
        remove_quietly(copy);
        return fail(
            fmt::format("Stopped encrypting: table {} didn't copy completely. The library is unchanged.", table));
      }
    }
  }
  plain->close();

  for (auto companion : layout::kDatabaseCompanions) remove_quietly(layout::with_suffix(path, companion));

  ::chmod(copy.c_str(), 0600);
  // The copy is written by SQLite; its bytes must be on disk before it
  // replaces the only copy of the library.
  if (auto r = sync_file(copy); !r) return fail(r.error());
  if (auto r = rename_durably(copy, path); !r) return fail(r.error());

  auto conn = open_keyed(path, database_key);
  if (!conn) return fail(conn.error());
  if (!key_opens_database(*conn)) return fail("The encrypted library couldn't be opened.");
  return std::move(*conn);
}

// Told apart after the first page failed its check under the key: another
// key fails every page, while damage leaves the pages it did not reach
// passing. A file shorter than one page never held a library.
bool damaged_rather_than_locked(Connection& conn, const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  if (size < kDatabasePageSize) return true;
  const auto pages = size / kDatabasePageSize + (size % kDatabasePageSize != 0);
  // One row for each page that fails (only on this path: it reads the file).
  auto check = conn.prepare("pragma cipher_integrity_check");
  if (!check) return false;
  auto failing = read_rows(*check, [](ColumnReader&) { return true; });
  return failing && failing->size() < pages;
}

// Why an encrypted library whose key was never put to the test could not be
// read: what stands in the way, and never the key.
Error unreadable_library(Connection& conn, const std::filesystem::path& path, const Error& error) {
  switch (sqlite3_extended_errcode(conn.handle()) & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Error(ErrorCode::io, std::string(kLibraryHeldElsewhereText));
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
      if (auto writable = library_folder_writable(path.parent_path()); !writable) return writable.error();
      break;
    default:
      break;
  }
  return Error(ErrorCode::io,
               fmt::format("The library's database could not be read: {}. Nothing in the library was changed or lost.",
                           error.text));
}

}  // namespace

Status library_folder_writable(const std::filesystem::path& folder) {
  auto refused = [](int err) {
    return fail(ErrorCode::io, fmt::format("The library folder cannot be written ({}). Nothing in the library was "
                                           "changed or lost: let your user write in that folder, then open Tessaly "
                                           "again.",
                                           errno_text(err)));
  };
  const auto where = folder.empty() ? std::filesystem::path(".") : folder;
  if (::faccessat(AT_FDCWD, where.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOENT) return refused(errno);
  const auto database = layout::database_path(where);
  if (::faccessat(AT_FDCWD, database.c_str(), R_OK | W_OK, AT_EACCESS) != 0 && errno != ENOENT) return refused(errno);
  return ok();
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

Result<Connection> open_keyed(const std::filesystem::path& path, const std::string& database_key) {
  auto key_text = raw_key_text(database_key);
  if (!key_text) return fail(key_text.error());
  auto conn = Connection::open(path);
  if (!conn) return fail(conn.error());
  if (auto r = conn->exec(fmt::format("pragma key = \"{}\";", *key_text)); !r) return fail(r.error());
  // SQLCipher writes every failed page check to standard error; a wrong key
  // is an expected answer here and must stay silent.
  if (auto r = conn->exec("pragma cipher_log_level = NONE;"); !r) return fail(r.error());
  return std::move(*conn);
}

bool is_encrypted_file(const std::filesystem::path& path) {
  auto head = read_prefix(path, kPlainHeader.size());
  if (!head || head->size() < kPlainHeader.size()) return false;
  return std::memcmp(head->data(), kPlainHeader.data(), kPlainHeader.size()) != 0;
}

Status key_opens_database(Connection& conn) {
  auto count = conn.query_int("select count(*) from sqlite_master");
  if (!count) return fail(count.error());
  return ok();
}

Result<std::int64_t> read_user_version(Connection& conn) { return conn.query_int("pragma user_version"); }

Result<std::int64_t> count_rows(Connection& conn, std::string_view table) {
  return conn.query_int(fmt::format("select count(*) from {}", quote_identifier(table)));
}

Result<Connection> open_or_encrypt_library(const std::filesystem::path& path, const std::string& database_key) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // Made here first so the database, and the log files SQLite gives the
    // same mode, are the owner's alone; an empty file opens like a missing one.
    UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return open_keyed(path, database_key);
  }

  bool encrypted = is_encrypted_file(path);
  if (!encrypted && std::filesystem::file_size(path, ec) == 0 && !ec) return open_keyed(path, database_key);

  if (encrypted) {
    auto conn = open_keyed(path, database_key);
    if (!conn) return fail(conn.error());
    auto proved = key_opens_database(*conn);
    if (proved) return std::move(*conn);
    // Only "not a database" can mean the key is wrong, and only when the file
    // is whole and no page of it passes under this key; a busy or unreadable
    // file is an ordinary failure and must not look like a locked library.
    if (sqlite3_errcode(conn->handle()) == SQLITE_NOTADB) {
      if (damaged_rather_than_locked(*conn, path))
        return fail(ErrorCode::damaged, database_damaged_text(sqlite3_errstr(SQLITE_NOTADB)));
      return fail(ErrorCode::key_rejected, std::string(kKeyRejectedText));
    }
    if (proved.error().code == ErrorCode::damaged) return fail(proved.error());
    return fail(unreadable_library(*conn, path, proved.error()));
  }
  return encrypt_in_place(path, database_key);
}

Status try_library_key(const std::filesystem::path& folder, const std::string& database_key) {
  auto database = layout::database_path(folder);
  if (!is_encrypted_file(database)) return fail(ErrorCode::key_rejected, std::string(kKeyRejectedText));
  auto conn = open_or_encrypt_library(database, database_key);
  if (!conn) return fail(conn.error());
  return ok();
}

bool key_opens_library(const std::filesystem::path& folder, const std::string& database_key) {
  return try_library_key(folder, database_key).has_value();
}

}  // namespace tessaly
