/*
 * Reads and changes the ai_apps table, each call borrowing a connection through with_conn and
 * returning a prepare or run failure as its error.
 */
#include "ai/ai_apps.h"

#include "store/columns.h"

namespace tessaly {

// An exact, case-sensitive match of the three levels: "Search" or an empty text is refused.
bool is_access_level(std::string_view level) { return level == "off" || level == "facts" || level == "search"; }

Result<std::vector<AiApp>> list_ai_apps(Store& store) {
  return store.with_conn([](Connection& conn) -> Result<std::vector<AiApp>> {
    // An application never used has a null last_used, so it sorts by its first_seen among the
    // others' times of last use.
    auto stmt = conn.prepare(
        "select name, level, first_seen, last_used, calls from ai_apps order by coalesce(last_used, first_seen) desc");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, [](ColumnReader& c) {
      AiApp app;
      app.name = c.text();
      app.level = c.text();
      app.first_seen = c.text();
      app.last_used = c.optional_text();
      app.calls = c.int64();
      return app;
    });
  });
}

Status set_ai_app_level(Store& store, std::string_view name, std::string_view level) {
  if (!is_access_level(level)) return fail("Unknown access level: " + std::string(level));
  return store.with_conn([&](Connection& conn) -> Status {
    // On an existing row the upsert changes only level, keeping its first_seen, last_used and
    // calls.
    auto stmt = conn.prepare(
        "insert into ai_apps (name, level) values (?1, ?2) on conflict(name) do update set level = excluded.level");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, name).bind(2, level).run();
  });
}

Status remove_ai_app(Store& store, std::string_view name) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto stmt = conn.prepare("delete from ai_apps where name = ?1");
    if (!stmt) return fail(stmt.error());
    return stmt->bind(1, name).run();
  });
}

}  // namespace tessaly
