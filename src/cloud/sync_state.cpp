/*
 * Keeps the per-document cloud_sync rows in SQLite through the store's connection and reads a sync
 * state for each document back from them. Each function reaches the connection through with_conn
 * and returns a Status or Result. Updates made of several statements go through run_in_turn. When
 * one of its statements fails, the statements before it stay applied. cloud_marks joins documents
 * with their sync rows and picks one state per document.
 */
#include "cloud/sync_state.h"

#include "store/columns.h"

namespace tessaly {

namespace {

// Runs the statements in order under one hold of the lock, without a
// transaction, stopping at the first failure; binds ?1.. to params.
Status run_in_turn(Store& store, std::initializer_list<std::string_view> statements,
                   std::initializer_list<std::string_view> params = {}) {
  return store.with_conn([&](Connection& conn) -> Status {
    for (auto sql : statements) {
      auto stmt = conn.prepare(sql);
      if (!stmt) return fail(stmt.error());
      // A statement only sees the parameters it names.
      int count = sqlite3_bind_parameter_count(stmt->handle());
      int index = 0;
      for (auto value : params) {
        // The ?N index is the parameter's position in the list. In record_cloud_upload, the first
        // statement has a count of 3 and binds id, record_hash and file_hash to ?1..?3. The second
        // statement names no parameter, so its count is 0 and the loop breaks before binding
        // anything.
        if (++index > count) break;
        stmt->bind(index, value);
      }
      if (auto r = stmt->run(); !r) return r;
    }
    return ok();
  });
}

}  // namespace

Status set_cloud_keep(Store& store, std::string_view id, bool keep) {
  return store.with_conn([&](Connection& conn) -> Status {
    // The conflict target needs document_id to be unique in cloud_sync, so a document has at most
    // one row. On conflict only keep and error change; the hashes and the upload time stay as they
    // were.
    auto stmt = conn.prepare(
        "insert into cloud_sync (document_id, keep) values (?1, ?2) "
        "on conflict(document_id) do update set keep = ?2, error = null");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id).bind(2, keep);
    return stmt->run();
  });
}

Status record_cloud_upload(Store& store, std::string_view id, std::string_view record_hash,
                           std::string_view file_hash) {
  // If the first statement fails, the account's sync time is left alone. The second statement has
  // no where clause, so it stamps every cloud_account row.
  return run_in_turn(store,
                     {"update cloud_sync set record_hash = ?2, file_hash = ?3, "
                      "uploaded_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), error = null where document_id = ?1",
                      "update cloud_account set synced_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')"},
                     {id, record_hash, file_hash});
}

Status record_cloud_removal(Store& store, std::string_view id) {
  // For a removed document the delete takes the row and the update then matches nothing. For an
  // existing document the delete matches nothing and the update clears the upload.
  return run_in_turn(store,
                     {"delete from cloud_sync where document_id = ?1 and document_id not in (select id from documents)",
                      "update cloud_sync set record_hash = null, file_hash = null, uploaded_at = null, error = null "
                      "where document_id = ?1"},
                     {id});
}

Status record_cloud_failure(Store& store, std::string_view id, std::string_view error) {
  // With no row for the id the update changes nothing and still succeeds, so the error is dropped.
  return run_in_turn(store, {"update cloud_sync set error = ?2 where document_id = ?1"}, {id, error});
}

Status forget_cloud_uploads(Store& store) {
  // Neither statement has a parameter or a where on the id, so both act on every row.
  return run_in_turn(store, {"delete from cloud_sync where document_id not in (select id from documents)",
                             "update cloud_sync set record_hash = null, file_hash = null, uploaded_at = null, "
                             "error = null"});
}

Result<std::vector<CloudMark>> cloud_marks(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<CloudMark>> {
    auto accounts = conn.query_int("select count(*) from cloud_account");
    if (!accounts) return fail(accounts.error());
    // No account means an empty list, and the sync rows are never read.
    if (*accounts < 1) return std::vector<CloudMark>{};
    // The cases are tested in order, so an unkept document is 'local' even when it has an error. A
    // document with no sync row gets nulls from the left join and falls to 'pending', since null =
    // 0 is not true. A document whose sha256 changed after its upload no longer matches file_hash,
    // so it is also 'pending'.
    auto stmt = conn.prepare(
        "select d.id, case when s.keep = 0 then 'local' when s.error is not null then 'failed' "
        "when s.file_hash = d.sha256 and s.uploaded_at is not null then 'cloud' else 'pending' end "
        "from documents d left join cloud_sync s on s.document_id = d.id");
    if (!stmt) return fail(stmt.error());
    // The columns are read in select order: the id first, then the state.
    return read_rows(*stmt, [](ColumnReader& c) {
      CloudMark mark;
      mark.id = c.text();
      mark.state = c.text();
      return mark;
    });
  });
}

}  // namespace tessaly
