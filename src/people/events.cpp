/*
 * Keeps calendar events, the papers saved under an event key and the done marks, each call running
 * its SQL on the connection that store.with_conn hands it. Rows come back through read_rows, and
 * event_from_row reads the columns in the exact order of the select in list_events, so the two
 * must change together. Removing an event and replacing a key's papers each run in a Transaction,
 * and any failing step returns before commit is reached. The date and time checks look only at the
 * bytes and their positions.
 */
#include "people/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "core/random.h"
#include "core/text.h"
#include "store/columns.h"

namespace tessaly {

namespace {

// Only the ten ASCII digits count, so a digit from another script or a full-width digit fails the
// shape.
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits everywhere except at the separator positions, which hold sep.
bool digits_with(std::string_view s, std::size_t length, std::initializer_list<std::size_t> at, char sep) {
  if (s.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    // A linear search of the few separator positions: for a time, position 2 must be ':' and
    // positions 0, 1, 3 and 4 digits, so "12:34" passes and "12:3x" fails at position 4.
    bool separator = std::find(at.begin(), at.end(), i) != at.end();
    if (separator ? s[i] != sep : !ascii_digit(s[i])) return false;
  }
  return true;
}

// Each c.text() call takes the next column, so this order must match "id, title, date, time,
// place, kind, document_id, notes" in the select.
Event event_from_row(ColumnReader& c) {
  Event e;
  e.id = c.text();
  e.title = c.text();
  e.date = c.text();
  e.time = c.optional_text();
  e.place = c.optional_text();
  e.kind = c.text();
  e.document_id = c.optional_text();
  e.notes = c.optional_text();
  return e;
}

}  // namespace

bool event_date_shape(std::string_view date) { return digits_with(date, 10, {4, 7}, '-'); }

bool event_time_shape(std::string_view time) { return digits_with(time, 5, {2}, ':'); }

Result<std::string> add_event(Store& store, const Event& event) {
  return store.with_conn([&](Connection& conn) -> Result<std::string> {
    const std::string title = text::trim(event.title);
    // Only the trimmed title is tested for emptiness; the date is tested untrimmed, so a leading
    // space fails its shape, and a missing time passes.
    if (title.empty() || !event_date_shape(event.date) || (event.time && !event_time_shape(*event.time)))
      return fail(std::string(kEventNeedsTitleAndDate));
    // The id is made here rather than read from the event.
    std::string id = new_uuid();
    auto stmt = conn.prepare(
        "insert into events (id, title, date, time, place, kind, document_id, notes) "
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!stmt) return fail(stmt.error());
    // The trimmed title is stored; the optional fields bind as they come.
    stmt->bind(1, id).bind(2, title).bind(3, event.date).bind(4, event.time).bind(5, event.place);
    stmt->bind(6, event.kind).bind(7, event.document_id).bind(8, event.notes);
    if (auto r = stmt->run(); !r) return fail(r.error());
    return id;
  });
}

Result<std::vector<Event>> list_events(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Event>> {
    auto stmt =
        conn.prepare("select id, title, date, time, place, kind, document_id, notes from events order by date, time");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, event_from_row);
  });
}

Status remove_event(Store& store, std::string_view id) {
  return store.with_conn([&](Connection& conn) -> Status {
    // Both deletions or neither: a failed removal never leaves an event
    // without the papers the user saved for it.
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto papers = conn.prepare("delete from event_papers where event_key = ?1");
    if (!papers) return fail(papers.error());
    papers->bind(1, fmt::format("manual:{}", id));
    // A failure of either delete returns before commit, so the papers and the event go together or
    // not at all.
    if (auto r = papers->run(); !r) return r;
    auto event = conn.prepare("delete from events where id = ?1");
    if (!event) return fail(event.error());
    event->bind(1, id);
    if (auto r = event->run(); !r) return r;
    return tx->commit();
  });
}

Result<std::vector<Paper>> list_event_papers(Store& store, std::string_view key) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Paper>> {
    // sort holds the position set_event_papers wrote, which may have gaps where blank names were
    // left out.
    auto stmt = conn.prepare("select id, name, document_id from event_papers where event_key = ?1 order by sort");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, key);
    return read_rows(*stmt, [](ColumnReader& c) {
      Paper p;
      p.id = c.text();
      p.name = c.text();
      p.document_id = c.optional_text();
      return p;
    });
  });
}

Status set_event_papers(Store& store, std::string_view key, const std::vector<Paper>& papers) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return fail(transaction.error());
    auto removed = conn.prepare("delete from event_papers where event_key = ?1");
    if (!removed) return fail(removed.error());
    // Deleting every row of the key first makes the call a full replacement: an empty papers list
    // leaves the key with no papers.
    if (auto done = removed->bind(1, key).run(); !done) return done;

    auto insert =
        conn.prepare("insert into event_papers (id, event_key, name, document_id, sort) values (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return fail(insert.error());
    // Positions come from the input index, so ["A", " ", "B"] stores A at sort 0 and B at sort 2.
    for (std::size_t position = 0; position < papers.size(); ++position) {
      const std::string_view name = text::trim_view(papers[position].name);
      if (name.empty()) continue;  // the position still counts, so sort keeps the front end's order
      insert->bind(1, new_uuid())
          .bind(2, key)
          .bind(3, name)
          .bind(4, papers[position].document_id)
          .bind(5, static_cast<std::int64_t>(position));
      // Resetting after each run lets the one prepared statement take the next paper's bindings.
      if (auto done = insert->run_then_reset(); !done) return done;
    }
    return transaction->commit();
  });
}

Status set_event_done(Store& store, std::string_view key, bool done) {
  return store.with_conn([&](Connection& conn) -> Status {
    // Marking an already-marked key is ignored rather than failing, and clearing an unmarked key
    // deletes no row.
    auto stmt = conn.prepare(done ? "insert or ignore into events_done (key) values (?1)"
                                  : "delete from events_done where key = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, key);
    return stmt->run();
  });
}

Result<std::vector<std::string>> done_event_keys(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<std::string>> {
    auto stmt = conn.prepare("select key from events_done");
    if (!stmt) return fail(stmt.error());
    return collect_texts(*stmt);
  });
}

}  // namespace tessaly
