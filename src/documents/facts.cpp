/*
 * Saves a document's filing record and manages the facts read from it, all through the store's
 * connection. save_filing_record checks every length before touching the database, then in one
 * transaction updates the document, replaces its pending facts and, unless the filing is already
 * "confirmed", hands the suggestion to apply_filing_suggestion on the same connection.
 * set_fact_status changes one fact's status and, optionally, its value. list_facts reads the facts
 * of one status together with their document's title and type.
 */
#include "documents/facts.h"

#include "core/random.h"
#include "core/uuid.h"
#include "store/columns.h"
#include "documents/document.h"
#include "documents/folders.h"
#include "documents/names.h"
#include "core/text.h"

namespace tessaly {

Status save_filing_record(Store& store, std::string_view document_id, std::string_view title, std::string_view area,
                          std::string_view doc_type, const std::vector<NewFact>& facts,
                          const std::optional<Suggestion>& suggestion) {
  // Every limit is checked before the connection is taken, so a refused input writes nothing; the
  // title is measured trimmed but stored exactly as given.
  if (auto r = refuse_if_longer(text::trim(title), kMaxTitleChars, "That name"); !r) return r;
  if (auto r = refuse_if_longer(area, kMaxFolderChars, "That area"); !r) return r;
  if (auto r = refuse_if_longer(doc_type, kMaxFolderChars, "That document type"); !r) return r;
  // Label and value are measured after trimming, which is the same text that is later inserted.
  for (const auto& fact : facts) {
    if (auto r = refuse_if_longer(text::trim(fact.label), kMaxFolderChars, "A fact's label"); !r) return r;
    if (auto r = refuse_if_longer(text::trim(fact.value), kMaxFactValueChars, "A fact's value"); !r) return r;
  }
  return store.with_conn([&](Connection& conn) -> Status {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto update =
        conn.prepare("update documents set title = ?2, area = ?3, doc_type = ?4, status = 'filed' where id = ?1");
    if (!update) return fail(update.error());
    update->bind(1, document_id).bind(2, title).bind(3, area).bind(4, doc_type);
    // Each failing step returns before tx->commit, so no part of the record is committed.
    if (auto r = update->run(); !r) return r;

    // Only pending facts are cleared, so approved and rejected facts survive a new filing of the
    // same document.
    auto clear = conn.prepare("delete from facts where document_id = ?1 and status = 'pending'");
    if (!clear) return fail(clear.error());
    clear->bind(1, document_id);
    if (auto r = clear->run(); !r) return r;

    auto insert = conn.prepare("insert into facts (id, document_id, label, value, page) values (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return fail(insert.error());
    for (const auto& fact : facts) {
      std::string label = text::trim(fact.label);
      std::string value = text::trim(fact.value);
      // A fact whose label or value is blank after trimming is skipped silently rather than
      // refused.
      if (label.empty() || value.empty()) continue;
      // A caller's id is kept only when it parses as a UUID; an absent id, or one like "abc", gets
      // a fresh UUID.
      std::string id = fact.id && parses_as_uuid(*fact.id) ? *fact.id : new_uuid();
      insert->bind(1, id).bind(2, document_id).bind(3, label).bind(4, value).bind(5, fact.page);
      // Resetting lets the one prepared insert be bound again for the next fact.
      if (auto r = insert->run_then_reset(); !r) return r;
    }

    auto filing = conn.prepare("select filing from documents where id = ?1");
    if (!filing) return fail(filing.error());
    filing->bind(1, document_id);
    // An unknown document_id updates nothing without an error; this read is where it fails,
    // because read_one needs a row.
    auto state = read_one(*filing, [](ColumnReader& c) { return c.optional_text(); });
    if (!state) return fail(state.error());
    // A filing that is null, "suggested" or "auto" takes the suggestion; only "confirmed" keeps
    // the user's own choice.
    if (suggestion && *state != std::optional<std::string>("confirmed")) {
      if (auto r = apply_filing_suggestion(conn, document_id, *suggestion); !r) return r;
    }
    return tx->commit();
  });
}

Status set_fact_status(Store& store, std::string_view fact_id, std::string_view status,
                       const std::optional<std::string>& value) {
  if (status != "pending" && status != "approved" && status != "rejected") return fail("Unknown status.");
  std::optional<std::string> new_value;
  // An absent or blank value leaves the stored value alone; only a non-blank trimmed value is
  // written.
  if (value) {
    std::string trimmed = text::trim(*value);
    if (!trimmed.empty()) new_value = std::move(trimmed);
  }
  if (new_value) {
    if (auto r = refuse_if_longer(*new_value, kMaxFactValueChars, "That value"); !r) return r;
  }
  return store.with_conn([&](Connection& conn) -> Status {
    // The statement chosen decides whether a third parameter exists, which is why ?3 is bound only
    // when there is a new value.
    auto stmt = new_value ? conn.prepare("update facts set status = ?2, value = ?3 where id = ?1")
                          : conn.prepare("update facts set status = ?2 where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, fact_id).bind(2, status);
    if (new_value) stmt->bind(3, *new_value);
    return stmt->run();
  });
}

Result<std::vector<Fact>> list_facts(Store& store, std::string_view status) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Fact>> {
    // Within one document, facts come by page and then by rowid, which keeps insertion order on
    // the same page.
    auto stmt = conn.prepare(
        "select f.id, f.document_id, d.title, d.mime, f.label, f.value, f.page, f.status\n"
        "                 from facts f join documents d on d.id = f.document_id\n"
        "                 where f.status = ?1 order by d.added_at desc, f.page, f.rowid");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, status);
    // The reads below must follow the select's column order exactly.
    return read_rows(*stmt, [](ColumnReader& c) {
      Fact f;
      f.id = c.text();
      f.document_id = c.text();
      f.document_title = c.text();
      f.document_mime = c.optional_text();
      f.label = c.text();
      f.value = c.text();
      f.page = c.optional_int64();
      f.status = c.text();
      return f;
    });
  });
}

}  // namespace tessaly
