/*
 * Stores the opportunities the front end finds and reads them back, keeping each item's sources as
 * one JSON text column written by sources_text and decoded by read_sources_text through
 * source_from. save_opportunities upserts every item in one transaction, and the SQL's own where
 * clause keeps dismissed rows untouched. opportunity_from_row reads columns in the order of the
 * select in list_opportunities, so the two change together. set_opportunity_status checks the
 * status word before the connection is used.
 */
#include "people/opportunities.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_string.h"
#include "core/text.h"
#include "store/columns.h"

namespace tessaly {

namespace {

// Two shapes are accepted: {"title":"T","url":"U"} and ["T","U"] both give the source T, U; a
// missing key, a non-text value or an array of another length gives none.
std::optional<Source> source_from(const nlohmann::json& j) {
  if (j.is_object()) {
    auto title = j.find("title");
    auto url = j.find("url");
    if (title == j.end() || url == j.end() || !title->is_string() || !url->is_string()) return std::nullopt;
    return Source{title->get<std::string>(), url->get<std::string>()};
  }
  if (j.is_array() && j.size() == 2 && j[0].is_string() && j[1].is_string())
    return Source{j[0].get<std::string>(), j[1].get<std::string>()};
  return std::nullopt;
}

Opportunity opportunity_from_row(ColumnReader& c) {
  Opportunity o;
  o.key = c.text();
  o.area = c.text();
  o.title = c.text();
  o.why = c.text();
  o.value = c.optional_text();
  o.effort = c.text();
  o.deadline = c.optional_text();
  o.deadline_date = c.optional_text();
  o.next_step = c.text();
  o.fit = c.text();
  // The sources text is decoded here, so a damaged one becomes an empty list instead of failing
  // the whole row.
  o.sources = read_sources_text(c.text());
  o.status = c.text();
  o.scanned_at = c.text();
  return o;
}

}  // namespace

std::string sources_text(const std::vector<Source>& sources) {
  std::string out = "[";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i) out += ',';
    out += "{\"title\":";
    append_json_string(out, sources[i].title);
    out += ",\"url\":";
    append_json_string(out, sources[i].url);
    out += '}';
  }
  out += ']';
  return out;
}

std::vector<Source> read_sources_text(std::string_view text) {
  if (text == "[]") return {};
  // With exceptions off, a parse error gives a discarded value, which is not an array and so falls
  // to the empty answer.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<Source> out;
  out.reserve(parsed.size());
  for (const auto& element : parsed) {
    auto source = source_from(element);
    // One element of the wrong shape empties the whole list rather than dropping only that
    // element.
    if (!source) return {};
    out.push_back(std::move(*source));
  }
  return out;
}

Status save_opportunities(Store& store, const std::vector<Opportunity>& found) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    // status and scanned_at are not bound, so a new row takes their column defaults; found_at is
    // never in the update, so a refresh keeps the order of first finding.
    auto stmt = conn.prepare(
        "insert into opportunities (key, area, title, why, value, effort, deadline, deadline_date, next_step, fit, "
        "sources) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) on conflict(key) do update set "
        "area = excluded.area, title = excluded.title, why = excluded.why, value = excluded.value, "
        "effort = excluded.effort, deadline = excluded.deadline, deadline_date = excluded.deadline_date, "
        "next_step = excluded.next_step, fit = excluded.fit, sources = excluded.sources, "
        "scanned_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') where opportunities.status != 'dismissed'");
    if (!stmt) return fail(stmt.error());
    for (const auto& item : found) {
      const std::string key = text::trim(item.key);
      const std::string title = text::trim(item.title);
      // A skipped item does not end the loop; the following items are still saved.
      if (key.empty() || title.empty()) continue;
      // Key and title are stored trimmed; every other text is bound as it came.
      stmt->bind(1, key).bind(2, item.area).bind(3, title).bind(4, item.why).bind(5, item.value);
      stmt->bind(6, item.effort).bind(7, item.deadline).bind(8, item.deadline_date).bind(9, item.next_step);
      stmt->bind(10, item.fit).bind(11, sources_text(item.sources));
      if (auto r = stmt->run_then_reset(); !r) return r;
    }
    return tx->commit();
  });
}

Result<std::vector<Opportunity>> list_opportunities(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Opportunity>> {
    auto stmt = conn.prepare(
        "select key, area, title, why, value, effort, deadline, deadline_date, next_step, fit, sources, status, "
        "scanned_at from opportunities "
        "order by case fit when 'yes' then 0 when 'maybe' then 1 else 2 end, coalesce(deadline_date, '9999'), "
        "found_at");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, opportunity_from_row);
  });
}

Status set_opportunity_status(Store& store, std::string_view key, std::string_view status) {
  // An unknown status fails before any statement is prepared, so nothing is written.
  if (status != "new" && status != "kept" && status != "done" && status != "dismissed")
    return fail(fmt::format("Unknown status: {}", status));
  return store.with_conn([&](Connection& conn) -> Status {
    auto update = conn.prepare("update opportunities set status = ?2 where key = ?1");
    if (!update) return fail(update.error());
    // The key binds to ?1 and the status to ?2, matching the where and set of the update.
    return update->bind(1, key).bind(2, status).run();
  });
}

}  // namespace tessaly
