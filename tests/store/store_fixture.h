#pragma once
// Small helpers shared by the store tests: a fixed library key and the rows
// and files of a tiny library.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/bytes.h"
#include "keys/digest.h"
#include "keys/library_keys.h"
#include "store/library.h"
#include "store/open.h"
#include "store/schema.h"

namespace tessaly::testing {

inline MasterKey test_master(std::uint8_t fill = 7) {
  MasterKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

inline int mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// A library opened as start-up opens it, without module additions.
inline std::shared_ptr<Store> open_test_library(const std::filesystem::path& folder, std::uint8_t key_fill = 7) {
  auto store = open_library(folder, derive_library_keys(test_master(key_fill)), {});
  if (!store) throw std::runtime_error(store.error());
  return std::move(*store);
}

struct DocRow {
  std::string id, file_name, stored_path, sha256;
  std::optional<std::string> mime;
  std::string status = "new";
};

inline void insert_doc(Connection& conn, const DocRow& d) {
  auto stmt = conn.prepare(
      "insert into documents (id, title, file_name, mime, size_bytes, sha256, stored_path, status) "
      "values (?1, ?1, ?2, ?3, 1, ?4, ?5, ?6)");
  if (!stmt) throw std::runtime_error(stmt.error());
  stmt->bind(1, d.id).bind(2, d.file_name).bind(3, d.mime).bind(4, d.sha256).bind(5, d.stored_path).bind(6, d.status);
  if (auto r = stmt->run(); !r) throw std::runtime_error(r.error());
}

inline std::string hash_of(const std::string& text) { return sha256_hex(to_bytes(text)); }

// Flips one bit of the byte at offset, as a failing disk would.
inline void flip_bit(const std::filesystem::path& path, std::uintmax_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ 0x10));
}

}  // namespace tessaly::testing
