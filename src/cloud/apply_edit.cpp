#include "cloud/apply_edit.h"

#include <fmt/format.h>

#include "cloud/pending_imports.h"
#include "core/file_kinds.h"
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

// Lets an edit whose number was recorded come again, when what it did
// could not be kept.
void forget_nonce(Store& store, const std::string& nonce) {
  store.with_conn([&](Connection& conn) {
    auto stmt = conn.prepare("delete from cloud_edits_seen where nonce = ?1");
    if (stmt) (void)stmt->bind(1, nonce).run();
  });
}

// An edit met again. An Import edit whose file has not come in yet answers
// as it did the first time, so the window gets the name back; once the file
// has come in, or was withdrawn, it changes nothing; after its file stayed
// away too long it is given up, and the window lets it go.
Result<ApplyOutcome> met_again(Store& store, const std::string& nonce) {
  auto pending = pending_import(store, nonce);
  if (!pending) return fail(pending.error());
  if (!*pending) return ApplyOutcome::skipped(std::string(kAppliedAlready));
  const PendingImport& entry = **pending;
  if (entry.withdrawn || document_exists(store, entry.id)) {
    (void)forget_pending_import(store, nonce);
    return ApplyOutcome::skipped(std::string(kAppliedAlready));
  }
  if (entry.expired) {
    (void)forget_pending_import(store, nonce);
    return ApplyOutcome::skipped(fmt::format(
        "{}, added in a browser, didn't arrive: its file stayed missing or damaged in the cloud for {} days.",
        entry.file_name, kPendingImportDays));
  }
  return ApplyOutcome::import(entry.id, entry.file_name);
}

ApplyOutcome done_or_skipped(const Status& status) {
  return status ? ApplyOutcome::done() : ApplyOutcome::skipped(status.error());
}

// Applies the edit; an error here is a failure of the whole command.
struct Applier {
  Store& store;
  const std::string& nonce;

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
    // A browser's document removed before its file came in here stays out.
    if (auto r = withdraw_pending_imports(store, e.id); !r) return ApplyOutcome::skipped(r.error());
    if (!document_exists(store, e.id)) return ApplyOutcome::done();
    return done_or_skipped(delete_document(store, e.id));
  }

  Result<ApplyOutcome> operator()(const edit::Import& e) const {
    if (document_exists(store, e.id)) return ApplyOutcome::done();
    if (auto r = remember_pending_import(store, nonce, e.id, e.file_name); !r) {
      // Without its entry the edit, met again, could not give the name back.
      forget_nonce(store, nonce);
      return fail(r.error());
    }
    return ApplyOutcome::import(e.id, e.file_name);
  }

  Result<ApplyOutcome> operator()(const edit::Reading& e) const {
    if (!document_exists(store, e.id)) return ApplyOutcome::done();
    if (auto r = apply_reading_edit(store, e); !r) return ApplyOutcome::skipped(r.error());
    // Pages recognised from images are read again on this computer.
    if (read_by_recognition(e.method)) return ApplyOutcome::reread(e.id);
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
  if (!*fresh) return met_again(store, parsed->nonce);
  auto decoded = decode_edit(parsed->value);
  if (!decoded) return ApplyOutcome::skipped("Unknown change: " + decoded.error());
  return std::visit(Applier{store, parsed->nonce}, *decoded);
}

Status apply_reading_edit(Store& store, const edit::Reading& e) {
  if (auto r = save_reading_pages(store, e.id, e.pages, e.method); !r) return r;
  if (auto r = save_filing_record(store, e.id, e.title, e.area, e.doc_type, e.facts, std::nullopt); !r) return r;
  auto filed = file_into_folder(store, e.id, e.area, e.folder);
  if (!filed) return fail(filed.error());
  return ok();
}

}  // namespace tessaly
