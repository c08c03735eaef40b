/*
 * Works out what a sync pass must do and supplies the bytes for a file upload. kept_rows first
 * gives each document without a sync row a new one, then reads the kept documents with the hashes
 * last uploaded. build_sync_plan builds each record, hashes it, and compares both the record hash
 * and the file hash with those stored. removed_ids then lists uploaded documents that are no
 * longer kept or no longer exist. file_for_upload reads the stored file and seals it unless it is
 * already sealed.
 */
#include "cloud/sync_plan.h"

#include <optional>

#include "cloud/cloud_record.h"
#include "core/files.h"
#include "store/columns.h"
#include "store/stored_files.h"
#include "documents/document.h"
#include "documents/import.h"
#include "keys/digest.h"
#include "keys/library_keys.h"

namespace tessaly {

namespace {

// record_hash and file_hash are null until something has been uploaded for the document.
struct PlanRow {
  std::string id;
  std::string title;
  std::string sha256;
  std::optional<std::string> record_hash;
  std::optional<std::string> file_hash;
};

Result<std::vector<PlanRow>> collect_plan_rows(Statement& stmt) {
  // Columns are read in the order the kept_rows select lists them, so the two must change
  // together.
  return read_rows(stmt, [](ColumnReader& c) {
    PlanRow r;
    r.id = c.text();
    r.title = c.text();
    r.sha256 = c.text();
    r.record_hash = c.optional_text();
    r.file_hash = c.optional_text();
    return r;
  });
}

// The kept rows, after giving new documents their sync row.
Result<std::vector<PlanRow>> kept_rows(Connection& conn) {
  auto setting = conn.prepare("select new_documents from cloud_account");
  if (!setting) return fail(setting.error());
  auto setting_row = read_optional(*setting, [](ColumnReader& c) { return c.int64(); });
  if (!setting_row) return fail(setting_row.error());
  // No cloud_account row means the Mac is not connected, and the plan stops with kNotConnected.
  if (!*setting_row) return fail(std::string(kNotConnected));
  const std::int64_t new_documents = **setting_row;

  // "insert or ignore" leaves existing rows and their keep value alone; only documents with no row
  // get one, with keep 1 or 0 from the setting.
  auto add = conn.prepare("insert or ignore into cloud_sync (document_id, keep) select id, ?1 from documents");
  if (!add) return fail(add.error());
  add->bind(1, new_documents != 0);
  if (auto r = add->run(); !r) return fail(r.error());

  auto kept = conn.prepare(
      "select d.id, d.title, d.sha256, s.record_hash, s.file_hash from documents d "
      "join cloud_sync s on s.document_id = d.id where s.keep = 1 order by d.added_at");
  if (!kept) return fail(kept.error());
  return collect_plan_rows(*kept);
}

Result<std::vector<std::string>> removed_ids(Connection& conn) {
  // The left join yields a null d.id for deleted documents. Rows never uploaded are skipped, since
  // no cloud copy exists for them.
  auto stmt = conn.prepare(
      "select s.document_id from cloud_sync s left join documents d on d.id = s.document_id "
      "where (s.keep = 0 or d.id is null) and s.uploaded_at is not null");
  if (!stmt) return fail(stmt.error());
  return collect_texts(*stmt);
}

}  // namespace

Result<SyncPlan> build_sync_plan(Store& store) {
  auto rows = store.with_conn(kept_rows);
  if (!rows) return fail(rows.error());

  SyncPlan plan;
  {
    DocumentRecordBuilder records(store);
    for (auto& row : *rows) {
      auto record = records.build(row.id);
      if (!record) return fail(record.error());
      std::string record_hash = sha256_hex({reinterpret_cast<const std::uint8_t*>(record->data()), record->size()});
      // A null file_hash never equals sha256, so a file never uploaded is always marked for
      // upload.
      const bool file_current = row.file_hash == row.sha256;
      // A document is skipped only when both hashes match. When only the record differs, the item
      // is added with file false.
      if (file_current && row.record_hash == record_hash) continue;
      plan.upload.push_back(PlanItem{std::move(row.id), std::move(row.title), std::move(record_hash),
                                     std::move(row.sha256), !file_current});
    }
  }

  auto remove = store.with_conn(removed_ids);
  if (!remove) return fail(remove.error());
  plan.remove = std::move(*remove);
  return plan;
}

Result<Bytes> file_for_upload(Store& store, std::string_view id) {
  auto files = document_files(store, {std::string(id)});
  if (!files) return fail(files.error());
  const auto& file = files->front();
  auto bytes = read_stored_bytes_checked(store, file.stored_path, file.sha256);
  if (!bytes) return fail(bytes.error());
  // An already sealed file is passed on unchanged; any other file is sealed with the file key into
  // a new buffer.
  if (has_sealed_header(*bytes)) return std::move(*bytes);
  return seal(store.keys().file_key, *bytes);
}

}  // namespace tessaly
