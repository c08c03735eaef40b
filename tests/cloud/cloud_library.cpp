/*
 * Writes document rows straight through the store's connection, bypassing import. Parameters bind
 * by position, and a prepare or run failure becomes an exception.
 */
#include "cloud_library.h"

#include <stdexcept>

#include "core/bytes.h"
#include "keys/digest.h"

namespace tessaly::testing {

void exec_with(Library& lib, std::string_view sql, const std::vector<Param>& params) {
  lib.store().with_conn([&](Connection& conn) {
    auto stmt = conn.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    // SQL parameters count from 1, so params[0] fills ?1.
    for (std::size_t i = 0; i < params.size(); ++i) stmt->bind(static_cast<int>(i + 1), params[i]);
    if (auto r = stmt->run(); !r) throw std::runtime_error(r.error());
  });
}

// The digest of the id's own bytes gives each id a fixed sha256 with no file behind it.
std::string row_sha(const std::string& id) { return sha256_hex(to_bytes(id)); }

std::string add_row(Library& lib, const std::string& id, const std::string& added_at) {
  exec_with(lib,
            "insert into documents (id, title, file_name, size_bytes, sha256, stored_path, added_at) "
            "values (?1, 'T', 'f.pdf', 1, ?2, '/nonexistent', ?3)",
            {id, row_sha(id), added_at});
  return id;
}

}  // namespace tessaly::testing
