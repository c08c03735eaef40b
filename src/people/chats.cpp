/*
 * Keeps the front end's chats in the chats table. Each call takes the store's connection through
 * with_conn, prepares one statement, binds its values by number and returns either the rows read
 * or the run status.
 */
#include "people/chats.h"

#include "core/text.h"
#include "store/columns.h"

namespace tessaly {

Result<std::vector<ChatSummary>> list_chats(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<ChatSummary>> {
    // rowid desc breaks ties between chats whose updated_at text is equal.
    auto stmt = conn.prepare("select id, title, updated_at from chats order by updated_at desc, rowid desc");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, [](ColumnReader& c) {
      ChatSummary s;
      s.id = c.text();
      s.title = c.text();
      s.updated_at = c.text();
      return s;
    });
  });
}

Result<std::optional<std::string>> get_chat(Store& store, std::string_view id) {
  return store.with_conn([&](Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = conn.prepare("select body from chats where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    return read_optional(*stmt, [](ColumnReader& c) { return c.text(); });
  });
}

Status save_chat(Store& store, std::string_view id, std::string_view title, std::string_view body) {
  // The title is trimmed before the connection is taken; the id and body are stored untouched.
  const std::string trimmed = text::trim(title);
  return store.with_conn([&](Connection& conn) -> Status {
    // A second save of the same id updates the title, body and updated_at in place, and leaves the
    // row's other columns as they were first inserted.
    auto stmt = conn.prepare(
        "insert into chats (id, title, body) values (?1, ?2, ?3) on conflict(id) do update set "
        "title = excluded.title, body = excluded.body, updated_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id).bind(2, trimmed).bind(3, body);
    return stmt->run();
  });
}

Status delete_chat(Store& store, std::string_view id) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto stmt = conn.prepare("delete from chats where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    return stmt->run();
  });
}

}  // namespace tessaly
