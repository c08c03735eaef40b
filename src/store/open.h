#pragma once
// Opening the library database: always keyed with the library's database
// key; a plain database from before encryption is encrypted in place first.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

// Opens path and keys the connection with the 64-character database key as a
// raw key. Reads nothing from the file, so a wrong key is not noticed here.
Result<Connection> open_keyed(const std::filesystem::path& path, const std::string& database_key);

// True when the file can be read, holds at least 16 bytes and does not begin
// with the plain SQLite header.
bool is_encrypted_file(const std::filesystem::path& path);

// Reads the first page; fails (with the database's text) when the key is wrong.
Status key_opens_database(Connection& conn);

Result<std::int64_t> read_user_version(Connection& conn);

// The name is quoted as an identifier, so any table name is safe here.
Result<std::int64_t> count_rows(Connection& conn, std::string_view table);

// "name" with every " doubled.
std::string quote_identifier(std::string_view name);

// The library database keyed with database_key. A missing or empty file is
// created encrypted; an encrypted one must open with the key; a plain one is
// exported into an encrypted sibling, compared table by table and moved over.
// A key that does not open an encrypted library fails with the code
// key_rejected, and only then is the key named: a database held by another
// process fails with kLibraryHeldElsewhereText, one in a folder that cannot
// be written with library_folder_writable's text, any other failure to read
// it with the database's own text (each with the code io); a database that is damaged rather than locked with another
// key (shorter than its first page, or a first page that fails its check
// while later pages pass under the key) fails with the code damaged and
// database_damaged_text, never with a key text.
Result<Connection> open_or_encrypt_library(const std::filesystem::path& path, const std::string& database_key);

// True when the encrypted database in the library folder opens with
// database_key.
bool key_opens_library(const std::filesystem::path& folder, const std::string& database_key);

// The same, with the reason when it does not: key_rejected (another key, or
// no encrypted database in folder), damaged (database_damaged_text), or
// another failure of opening.
Status try_library_key(const std::filesystem::path& folder, const std::string& database_key);

// SQLCipher's page size (its version 4 default): no library database holds
// less than one page.
inline constexpr std::uintmax_t kDatabasePageSize = 4096;

inline constexpr std::string_view kKeyRejectedText = "The library couldn't be unlocked with the key in the Keychain.";

// An encrypted library that could not be read because another process holds
// its lock: the key was never tried.
inline constexpr std::string_view kLibraryHeldElsewhereText =
    "Another program holds the library's database, so Tessaly could not read it. Nothing in the library was changed "
    "or lost: close the other program, then open Tessaly again.";

// Whether this process may write in the library folder and its database (a
// database not there yet is no refusal). Error (code io): "The library
// folder cannot be written ({reason}). ..." with the system's reason.
Status library_folder_writable(const std::filesystem::path& folder);

}  // namespace tessaly
