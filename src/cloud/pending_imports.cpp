/*
 * Keeps the cloud_pending_imports table, whose rows are keyed by an Import edit's one-time number
 * and hold the document id, the file name, a withdrawn flag and the time recorded. The
 * Store-taking calls each run one statement on the Store's connection, and the two
 * Connection-taking calls serve code that already holds it. Every caller-given value goes in as a
 * bound parameter through run_bound.
 */
#include "cloud/pending_imports.h"

#include <fmt/format.h>

namespace tessaly {

namespace {

// Binds the values to ?1, ?2 and so on in list order, then runs the statement once.
Status run_bound(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  int index = 0;
  for (auto value : params) stmt->bind(++index, value);
  return stmt->run();
}

}  // namespace

Status ensure_cloud_store(Connection& conn) {
  // The at column defaults to the current UTC time as fixed-width ISO text, so comparing the texts
  // orders them by time.
  return conn.exec(
      "create table if not exists cloud_pending_imports (\n"
      "  nonce text primary key,\n"
      "  document_id text not null,\n"
      "  file_name text not null,\n"
      "  withdrawn integer not null default 0,\n"
      "  at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))\n"
      ");");
}

Status remember_pending_import(Store& store, std::string_view nonce, std::string_view id, std::string_view file_name) {
  return store.with_conn([&](Connection& conn) {
    // Insert or replace means that meeting the same number again replaces its row, which resets
    // withdrawn to 0 and at to now.
    return run_bound(conn,
                     "insert or replace into cloud_pending_imports (nonce, document_id, file_name) values (?1, ?2, ?3)",
                     {nonce, id, file_name});
  });
}

Result<std::optional<PendingImport>> pending_import(Store& store, std::string_view nonce) {
  return store.with_conn([&](Connection& conn) -> Result<std::optional<PendingImport>> {
    // The row counts as expired when at is earlier than now minus kPendingImportDays, compared as
    // text; with 7, a row recorded eight days ago is expired.
    auto stmt = conn.prepare(fmt::format(
        "select document_id, file_name, withdrawn != 0, "
        "at < strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-{} days') from cloud_pending_imports where nonce = ?1",
        kPendingImportDays));
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, nonce);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<PendingImport>();
    return std::optional<PendingImport>(
        PendingImport{stmt->text(0), stmt->text(1), stmt->int64(2) != 0, stmt->int64(3) != 0});
  });
}

Status forget_pending_import(Store& store, std::string_view nonce) {
  return store.with_conn(
      [&](Connection& conn) { return run_bound(conn, "delete from cloud_pending_imports where nonce = ?1", {nonce}); });
}

Status withdraw_pending_imports(Store& store, std::string_view id) {
  return store.with_conn([&](Connection& conn) {
    return run_bound(conn, "update cloud_pending_imports set withdrawn = 1 where document_id = ?1", {id});
  });
}

bool import_withdrawn(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("select 1 from cloud_pending_imports where document_id = ?1 and withdrawn != 0");
  if (!stmt) return false;
  stmt->bind(1, id);
  auto row = stmt->step();
  return row && *row;
}

Status forget_pending_imports_of(Connection& conn, std::string_view id) {
  return run_bound(conn, "delete from cloud_pending_imports where document_id = ?1", {id});
}

}  // namespace tessaly
