/*
 * Reads and rewrites the one cloud_account row and the cloud_last_uid value through the Store's
 * connection. Reading, forgetting and setting new_documents each run one statement under
 * with_conn. set_cloud_account wraps replace_cloud_account in a transaction, so clearing sync
 * rows, rewriting the account, recording the last uid and marking documents kept either all land
 * or none do. The two helpers prepare and run a statement, passing on the database layer's error
 * text.
 */
#include "cloud/cloud_account.h"

#include "store/columns.h"

namespace tessaly {

namespace {

// The first row's text of a one-column query; none without a row.
Result<std::optional<std::string>> first_text(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  return read_optional(*stmt, [](ColumnReader& c) { return c.text(); });
}

Status run(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  return stmt->run();
}

}  // namespace

Result<std::optional<CloudAccount>> read_cloud_account(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::optional<CloudAccount>> {
    auto stmt = conn.prepare("select uid, email, new_documents, synced_at from cloud_account");
    if (!stmt) return fail(stmt.error());
    return read_optional(*stmt, [](ColumnReader& c) {
      CloudAccount account;
      account.uid = c.text();
      account.email = c.optional_text();
      // The column is an integer, and any nonzero value reads as true.
      account.new_documents = c.int64() != 0;
      account.synced_at = c.optional_text();
      return account;
    });
  });
}

Status replace_cloud_account(Connection& conn, std::string_view uid, const std::optional<std::string>& email) {
  auto account_uid = first_text(conn, "select uid from cloud_account");
  if (!account_uid) return fail(account_uid.error());
  auto last_uid = first_text(conn, "select value from cloud_last_uid");
  if (!last_uid) return fail(last_uid.error());
  // The account row's uid comes first. Once forget_cloud_account has removed that row, the last
  // uid stands in. For example, with last uid "a" and no account, connecting "b" clears
  // cloud_sync, while reconnecting "a" keeps it.
  const std::optional<std::string>& earlier = *account_uid ? *account_uid : *last_uid;
  if (earlier && *earlier != uid) {
    if (auto r = run(conn, "delete from cloud_sync"); !r) return r;
  }
  // Deleting before inserting with id 1 keeps at most one account row. Columns the insert does not
  // name take the table's defaults.
  if (auto r = run(conn, "delete from cloud_account"); !r) return r;
  auto insert = conn.prepare("insert into cloud_account (id, uid, email) values (1, ?1, ?2)");
  if (!insert) return fail(insert.error());
  insert->bind(1, uid).bind(2, email);
  if (auto r = insert->run(); !r) return r;
  // cloud_last_uid is emptied first, so it holds only the uid just written.
  if (auto r = run(conn, "delete from cloud_last_uid"); !r) return r;
  auto last = conn.prepare("insert into cloud_last_uid (value) values (?1)");
  if (!last) return fail(last.error());
  last->bind(1, uid);
  if (auto r = last->run(); !r) return r;
  // Documents that already have a sync row keep it and its keep value, because "or ignore" skips
  // them. After the clear above, every document gets keep 1.
  return run(conn, "insert or ignore into cloud_sync (document_id, keep) select id, 1 from documents");
}

Status set_cloud_account(Store& store, std::string_view uid, const std::optional<std::string>& email) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    if (auto r = replace_cloud_account(conn, uid, email); !r) return r;
    return tx->commit();
  });
}

Status forget_cloud_account(Store& store) {
  // Only the account row goes, so cloud_last_uid still drives the comparison at the next connect.
  return store.with_conn([&](Connection& conn) { return run(conn, "delete from cloud_account"); });
}

Status set_new_documents_synced(Store& store, bool on) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto update = conn.prepare("update cloud_account set new_documents = ?1");
    if (!update) return fail(update.error());
    return update->bind(1, static_cast<std::int64_t>(on ? 1 : 0)).run();
  });
}

}  // namespace tessaly
