/*
 * Reads and changes the labels in document_labels and the list of checked documents in
 * label_checks, each function running its SQL on the store's connection. A row is the user's
 * ('user') or automatic ('auto'), and there is at most one row for each document and kind.
 * Removing a label deletes a user row and marks any remaining row as dismissed. Automatic passes
 * delete only undismissed automatic rows and insert with "do nothing" on conflict, so a dismissed
 * row stops the same label from coming back. Kinds are checked against the fixed list of seven
 * before they are used.
 */
#include "documents/labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "store/columns.h"

namespace tessaly {

namespace {

// Matching is exact and case-sensitive, so "Expired" or "expired " is refused.
constexpr std::array<std::string_view, 7> kKinds = {"expired",    "ended",  "duplicate", "incomplete",
                                                    "not_useful", "review", "unsigned"};

}  // namespace

Status parse_label_kind(std::string_view kind) {
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
    return fail(fmt::format("Unknown label: {}", kind));
  return ok();
}

Result<std::vector<Label>> list_labels(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Label>> {
    auto stmt = conn.prepare(
        "select document_id, kind, note, related_id, source, dismissed from document_labels order by created_at");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, [](ColumnReader& c) {
      Label l;
      l.document_id = c.text();
      l.kind = c.text();
      l.note = c.optional_text();
      l.related_id = c.optional_text();
      l.source = c.text();
      // Only the stored value 1 counts as dismissed; any other number reads as false.
      l.dismissed = c.int64() == 1;
      return l;
    });
  });
}

Status set_label(Store& store, std::string_view document_id, std::string_view kind,
                 const std::optional<std::string>& note) {
  if (auto r = parse_label_kind(kind); !r) return r;
  return store.with_conn([&](Connection& conn) -> Status {
    // The upsert turns an existing row of that document and kind, whether automatic or the user's,
    // into the user's. It replaces the note (a null note clears it) and sets dismissed back to 0,
    // while related_id is kept as it was.
    auto stmt = conn.prepare(
        "insert into document_labels (document_id, kind, note, source) values (?1, ?2, ?3, 'user')\n"
        "         on conflict(document_id, kind) do update set note = excluded.note, source = 'user', dismissed = 0");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, document_id).bind(2, kind).bind(3, note);
    return stmt->run();
  });
}

Status remove_label(Store& store, std::string_view document_id, std::string_view kind) {
  return store.with_conn([&](Connection& conn) -> Status {
    // The user's row is deleted first; the update then marks whatever row of that kind is left,
    // which can only be automatic, as dismissed, and matches nothing when no row is left.
    auto del = conn.prepare("delete from document_labels where document_id = ?1 and kind = ?2 and source = 'user'");
    if (!del) return fail(del.error());
    del->bind(1, document_id).bind(2, kind);
    if (auto r = del->run(); !r) return r;
    auto dismiss = conn.prepare("update document_labels set dismissed = 1 where document_id = ?1 and kind = ?2");
    if (!dismiss) return fail(dismiss.error());
    dismiss->bind(1, document_id).bind(2, kind);
    return dismiss->run();
  });
}

Status replace_auto_labels(Store& store, const std::vector<std::string>& kinds, const std::vector<NewLabel>& labels,
                           const std::optional<std::string>& document_id) {
  // Every kind is checked before the connection is used, so one unknown kind means nothing at all
  // is written.
  for (const auto& kind : kinds) {
    if (auto r = parse_label_kind(kind); !r) return r;
  }
  return store.with_conn([&](Connection& conn) -> Status {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto del = conn.prepare(
        "delete from document_labels where kind = ?1 and source = 'auto' and dismissed = 0 and (?2 is null or "
        "document_id = ?2)");
    if (!del) return fail(del.error());
    for (const auto& kind : kinds) {
      del->bind(1, kind).bind(2, document_id);
      if (auto r = del->run_then_reset(); !r) return r;
    }
    auto insert = conn.prepare(
        "insert into document_labels (document_id, kind, note, related_id, source) values (?1, ?2, ?3, ?4, 'auto') "
        "on conflict do nothing");
    if (!insert) return fail(insert.error());
    for (const auto& label : labels) {
      // Labels of kinds outside the list are skipped, and so are labels for other documents when a
      // single document was given, so the pass never adds rows it did not first clear.
      if (std::find(kinds.begin(), kinds.end(), label.kind) == kinds.end()) continue;
      if (document_id && label.document_id != *document_id) continue;
      insert->bind(1, label.document_id).bind(2, label.kind).bind(3, label.note).bind(4, label.related_id);
      if (auto r = insert->run_then_reset(); !r) return r;
    }
    if (document_id) {
      // The insert is "or replace" so that checking a document again rewrites its check instead of
      // failing on the existing row.
      auto check = conn.prepare("insert or replace into label_checks (document_id) values (?1)");
      if (!check) return fail(check.error());
      check->bind(1, *document_id);
      if (auto r = check->run(); !r) return r;
    }
    return tx->commit();
  });
}

Status reset_label_checks(Store& store, const std::vector<std::string>& kinds) {
  return store.with_conn([&](Connection& conn) -> Status {
    auto del = conn.prepare("delete from document_labels where kind = ?1 and source = 'auto' and dismissed = 0");
    if (!del) return fail(del.error());
    for (const auto& kind : kinds) {
      // Each kind is checked only when the loop reaches it, so an unknown kind stops the loop
      // after the earlier kinds' labels have been deleted, and every check stays in place.
      if (auto r = parse_label_kind(kind); !r) return r;
      del->bind(1, kind);
      if (auto r = del->run_then_reset(); !r) return r;
    }
    // With every check gone, unchecked_for_labels then lists every document whose status is not
    // 'new'.
    return conn.exec("delete from label_checks");
  });
}

Result<std::vector<std::string>> unchecked_for_labels(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<std::string>> {
    auto stmt = conn.prepare(
        "select id from documents d where status != 'new' and not exists (select 1 from label_checks c where "
        "c.document_id = d.id)");
    if (!stmt) return fail(stmt.error());
    return collect_texts(*stmt);
  });
}

}  // namespace tessaly
