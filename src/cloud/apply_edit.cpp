#include "cloud/apply_edit.h"

#include <fmt/format.h>

#include "documents/document.h"
#include "documents/facts.h"
#include "documents/folders.h"
#include "documents/pages.h"
#include "keys/library_keys.h"

namespace tessaly {

namespace {

// True when the number is new to the library and is now recorded.
Result<bool> record_nonce(Store& store, const std::string& nonce) {
  return store.with_conn([&](Connection& conn) -> Result<bool> {
    auto stmt = conn.prepare("insert or ignore into cloud_edits_seen (nonce) values (?1)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, nonce);
    if (auto r = stmt->run(); !r) return fail(r.error());
    return conn.changes() > 0;
  });
}

ApplyOutcome done_or_skipped(const Status& status) {
  return status ? ApplyOutcome::done() : ApplyOutcome::skipped(status.error());
}

// Applies the edit; an error here is a failure of the whole command.
struct Applier {
  Store& store;

  Result<ApplyOutcome> operator()(const edit::SettleFact& e) const {
    return done_or_skipped(set_fact_status(store, e.fact_id, e.status, e.value));
  }

  Result<ApplyOutcome> operator()(const edit::RenameDocument& e) const {
    if (!document_exists(store, e.id)) return ApplyOutcome::done();
    return done_or_skipped(set_document_title(store, e.id, e.title));
  }

  Result<ApplyOutcome> operator()(const edit::FileDocument& e) const {
    if (!document_exists(store, e.id)) return ApplyOutcome::done();
    auto filed = file_into_folder(store, e.id, e.area, e.name);
    return filed ? ApplyOutcome::done() : ApplyOutcome::skipped(filed.error());
  }

  Result<ApplyOutcome> operator()(const edit::RenameFolder& e) const {
    auto found = store.with_conn([&](Connection& conn) { return find_folder_id(conn, e.area, e.from); });
    if (!found) return fail(found.error());
    if (!*found) return ApplyOutcome::skipped(fmt::format("No folder {} \u203a {}.", e.area, e.from));
    return done_or_skipped(set_folder_name(store, **found, e.to));
  }

  Result<ApplyOutcome> operator()(const edit::RemoveDocument& e) const {
    if (!document_exists(store, e.id)) return ApplyOutcome::done();
    return done_or_skipped(delete_document(store, e.id));
  }

  Result<ApplyOutcome> operator()(const edit::Import& e) const {
    if (document_exists(store, e.id)) return ApplyOutcome::done();
    return ApplyOutcome::import(e.id, e.file_name);
  }

  Result<ApplyOutcome> operator()(const edit::Reading& e) const {
    if (!document_exists(store, e.id)) return ApplyOutcome::done();
    if (auto r = apply_reading_edit(store, e); !r) return ApplyOutcome::skipped(r.error());
    // Pages recognised from images are read again on this computer.
    if (e.method == "ocr" || e.method == "pdf-ocr") return ApplyOutcome::reread(e.id);
    return ApplyOutcome::done();
  }
};

}  // namespace

Result<ApplyOutcome> apply_cloud_edit(Store& store, std::span<const std::uint8_t> sealed) {
  auto opened = open_sealed(store.keys().record_key, sealed);
  if (!opened) return fail(opened.error());
  auto parsed = read_opened_edit(*opened);
  if (!parsed) return ApplyOutcome::skipped(parsed.error());
  auto fresh = record_nonce(store, parsed->nonce);
  if (!fresh) return fail(fresh.error());
  if (!*fresh) return ApplyOutcome::skipped(std::string(kAppliedAlready));
  auto decoded = decode_edit(parsed->value);
  if (!decoded) return ApplyOutcome::skipped("Unknown change: " + decoded.error());
  return std::visit(Applier{store}, *decoded);
}

Status apply_reading_edit(Store& store, const edit::Reading& e) {
  if (auto r = save_reading_pages(store, e.id, e.pages, e.method); !r) return r;
  if (auto r = save_filing_record(store, e.id, e.title, e.area, e.doc_type, e.facts, std::nullopt); !r) return r;
  auto filed = file_into_folder(store, e.id, e.area, e.folder);
  if (!filed) return fail(filed.error());
  return ok();
}

}  // namespace tessaly
