/*
 * Answers one parsed bridge request on a connection the caller already holds.
 * answer_bridge_request reads the request into its variant, and std::visit hands each kind to its
 * own handler, which wraps its result as {"ok": ...} or a failure as {"error": text}. rows_json
 * turns a statement's rows into JSON objects keyed by its column names, and query_json prepares
 * and binds a statement for it. Hello registers and counts the caller before reading its level
 * back; snapshot gathers four queries and fits them to the overview's bounds.
 */
#include "ai/bridge_requests.h"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <variant>
#include <vector>

#include "ai/fts_terms.h"
#include "core/rows_fit.h"
#include "documents/pages.h"
#include "store/columns.h"
#include "core/text.h"

namespace tessaly {

namespace {

using json = nlohmann::json;

json reply_ok(json value) { return json{{"ok", std::move(value)}}; }
json reply_error(std::string text) { return json{{"error", std::move(text)}}; }

// The JSON form follows the SQLite storage class of the value in this row, not the column's
// declared type; NaN and infinity become null because JSON has no form for them.
json column_value(const Statement& row, int i) {
  switch (row.column_type(i)) {
    case SQLITE_INTEGER:
      return row.int64(i);
    case SQLITE_FLOAT: {
      double d = row.real(i);
      return std::isfinite(d) ? json(d) : json(nullptr);
    }
    case SQLITE_TEXT:
      return text::lossy_utf8(row.text(i));
    default:  // NULL, BLOB
      return nullptr;
  }
}

json hello(Connection& conn, const std::string& name) {
  // code_points counts characters rather than bytes, so a name of 200 two-byte characters (400
  // bytes) still passes.
  if (text::code_points(name) > kMaxAiAppNameChars) return reply_error(std::string(kAppNameTooLongText));
  // Three statements on their own, as the registry counts them: a row made
  // with the table's defaults, its use, then its level.
  for (std::string_view sql : {"insert into ai_apps (name) values (?1) on conflict(name) do nothing",
                               "update ai_apps set last_used = strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                               "calls = calls + 1 where name = ?1"}) {
    // A failure leaves earlier steps done: if the update fails, the inserted row stays with its
    // use uncounted.
    auto stmt = conn.prepare(sql);
    if (!stmt) return reply_error(stmt.error());
    if (auto r = stmt->bind(1, name).run(); !r) return reply_error(r.error());
  }
  // The level is read after the insert, so the row exists and a new application gets the table's
  // default level.
  auto level = app_access_level(conn, name);
  if (!level) return reply_error(level.error());
  return reply_ok(*level);
}

json search(Connection& conn, const std::string& query) {
  auto terms = fts_query_terms(query);
  // A query with no usable terms answers an empty list without touching the database.
  if (terms.empty()) return reply_ok(json::array());
  std::string match;
  // The terms are joined with OR, so a page matching any one of them is a hit: "tax" and "rent"
  // give "tax OR rent".
  for (const auto& term : terms) {
    if (!match.empty()) match += " OR ";
    match += term;
  }
  // The document search's own statement, with fewer hits and longer excerpts.
  auto stmt = prepare_page_hits(conn, 12, 24);
  if (!stmt) return reply_error(stmt.error());
  stmt->bind(1, match);
  auto rows = rows_json(*stmt);
  if (!rows) return reply_error(rows.error());
  return reply_ok(std::move(*rows));
}

json page(Connection& conn, const std::string& document_id, std::int64_t number) {
  // The page side table finds the document's rows without reading the whole
  // full-text table; the documents module keeps it in step with the pages.
  auto stmt = conn.prepare(
      "select p.text from page_rows r join pages p on p.rowid = r.page_rowid "
      "where r.document_id = ?1 and p.document_id = ?1 and p.page = ?2");
  // A failed prepare answers null rather than an error, so a page request only ever finds nothing.
  if (!stmt) return reply_ok(nullptr);
  stmt->bind(1, document_id).bind(2, number);
  auto text = read_optional(*stmt, [](ColumnReader& c) { return c.text(); });
  // The reply is null both when there is no matching row and when the read fails.
  if (!text || !*text) return reply_ok(nullptr);
  return reply_ok(text::lossy_utf8(**text));
}

json snapshot(Connection& conn) {
  struct Part {
    const char* key;
    std::string_view sql;
  };
  static constexpr Part kParts[] = {
      {"documents",
       "select id, title, area, doc_type as docType, page_count as pageCount, "
       "(select folders.area || ' \u203a ' || folders.name from folders where folders.id = documents.folder_id) "
       "as folderName from documents order by added_at desc"},
      {"facts",
       "select facts.id as id, facts.document_id as documentId, documents.title as documentTitle, "
       "documents.mime as documentMime, facts.label as label, facts.value as value, facts.page as page, "
       "facts.status as status from facts join documents on documents.id = facts.document_id "
       "where facts.status = 'approved' order by documents.title, facts.created_at"},
      {"events",
       "select id, title, date, time, place, kind, document_id as documentId, notes from events order by date"},
      {"contacts",
       "select name, phone, email, address, id_number as idNumber from contacts "
       "where kind = 'person' and hidden = 0"},
  };
  json out = json::object();
  for (const auto& part : kParts) {
    // One failing part fails the whole snapshot, and the parts already read are dropped with out.
    auto rows = query_json(conn, part.sql);
    if (!rows) return reply_error(rows.error());
    out[part.key] = std::move(*rows);
  }
  // A library may hold values of megabytes (written before its bounds, or by
  // another program): they are cut, never a reason to answer nothing.
  auto fit = fit_rows(out, kOverviewValueChars, kMaxOverviewBytes);
  // The notice is added after fitting, so it is neither cut nor counted against kMaxOverviewBytes.
  if (fit.changed()) out["notice"] = fit_notice(fit, kOverviewValueChars, kMaxOverviewBytes);
  return reply_ok(std::move(out));
}

}  // namespace

json answer_bridge_request(Connection& conn, const json& request) {
  return std::visit(
      [&](const auto& asked) -> json {
        using Asked = std::decay_t<decltype(asked)>;
        if constexpr (std::is_same_v<Asked, bridge::Hello>)
          return hello(conn, asked.name);
        else if constexpr (std::is_same_v<Asked, bridge::Search>)
          return search(conn, asked.query);
        else if constexpr (std::is_same_v<Asked, bridge::Page>)
          return page(conn, asked.document_id, asked.page);
        else if constexpr (std::is_same_v<Asked, bridge::Snapshot>)
          return snapshot(conn);
        else
          return reply_error(std::string(kUnknownRequestText));
      },
      read_bridge_request(request));
}

// Parameters bind to ?1, ?2 and onward in the order given, each as text.
Result<json> query_json(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  int index = 1;
  for (auto param : params) stmt->bind(index++, param);
  return rows_json(*stmt);
}

Result<json> rows_json(Statement& stmt) {
  // The names are read once, before stepping, and copied into strings that every row's object then
  // uses.
  const int columns = sqlite3_column_count(stmt.handle());
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    const char* name = sqlite3_column_name(stmt.handle(), i);
    names.emplace_back(name ? name : "");
  }
  // Each row as an object named by its columns, whatever the statement.
  auto rows = read_rows(stmt, [&](ColumnReader&) {
    json object = json::object();
    for (int i = 0; i < columns; ++i) object[names[static_cast<std::size_t>(i)]] = column_value(stmt, i);
    return object;
  });
  if (!rows) return fail(rows.error());
  return json(std::move(*rows));
}

Result<std::string> app_access_level(Connection& conn, std::string_view name) {
  auto stmt = conn.prepare("select level from ai_apps where name = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, name);
  return read_one(*stmt, [](ColumnReader& c) { return c.text(); });
}

}  // namespace tessaly
