/*
 * Keeps the two-level folders (an area and a name) and each document's place in them in the
 * store's database. Look-ups by area and name use collate nocase, so "Tax" and "tax" find the same
 * folder. apply_filing_suggestion works on a connection its caller already holds, which lets
 * save_filing_record and refile_document run it inside their own transactions; the other functions
 * take a connection from the store themselves. file_into_folder and move_folder answer the id of
 * the folder that ends up holding the documents.
 */
#include "documents/folders.h"

#include "core/random.h"
#include "documents/document.h"
#include "documents/names.h"
#include "core/text.h"
#include "store/columns.h"

namespace tessaly {

namespace {

// A named reader for single-text-column queries, passed to read_optional.
std::string text_of(ColumnReader& c) { return c.text(); }

}  // namespace

Result<std::optional<std::string>> find_folder_id(Connection& conn, std::string_view area, std::string_view name) {
  auto stmt = conn.prepare("select id from folders where area = ?1 collate nocase and name = ?2 collate nocase");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, area).bind(2, name);
  // The result is empty when no folder matches.
  return read_optional(*stmt, text_of);
}

Status apply_filing_suggestion(Connection& conn, std::string_view document_id, const Suggestion& s) {
  // The trimmed texts are used both for the look-up and as the stored suggestion.
  std::string area = text::trim(s.area);
  std::string folder = text::trim(s.folder);
  if (auto r = refuse_if_longer(area, kMaxFolderChars, "The suggested area"); !r) return r;
  if (auto r = refuse_if_longer(folder, kMaxFolderChars, "The suggested folder name"); !r) return r;
  auto found = find_folder_id(conn, area, folder);
  if (!found) return fail(found.error());
  // Auto-filing needs both an existing folder and confidence exactly "high"; "High", or a
  // high-confidence suggestion naming a missing folder, falls through to a plain suggestion, since
  // nothing here creates folders.
  if (*found && s.confidence == "high") {
    auto stmt = conn.prepare(
        "update documents set folder_id = ?2, area = ?3, filing = 'auto', suggested_area = null, "
        "suggested_folder = null, suggestion_reason = ?4 where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, document_id).bind(2, **found).bind(3, area).bind(4, s.reason);
    return stmt->run();
  }
  // folder_id is cleared here, so a document that was auto-filed earlier leaves its folder when a
  // weaker suggestion arrives.
  auto stmt = conn.prepare(
      "update documents set folder_id = null, filing = 'suggested', suggested_area = ?2, suggested_folder = ?3, "
      "suggestion_reason = ?4 where id = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, document_id).bind(2, area).bind(3, folder).bind(4, s.reason);
  return stmt->run();
}

Result<std::string> file_into_folder(Store& store, std::string_view document_id, std::string_view area_in,
                                     std::string_view name_in) {
  std::string area = text::trim(area_in);
  std::string name = text::trim(name_in);
  // Texts that are blank after trimming are refused before any database work.
  if (area.empty() || name.empty()) return fail("A folder needs an area and a name.");
  if (auto r = refuse_if_longer(area, kMaxFolderChars, "That area"); !r) return fail(r.error());
  if (auto r = refuse_if_longer(name, kMaxFolderChars, "That folder name"); !r) return fail(r.error());
  return store.with_conn([&](Connection& conn) -> Result<std::string> {
    auto look =
        conn.prepare("select id, area from folders where area = ?1 collate nocase and name = ?2 collate nocase");
    if (!look) return fail(look.error());
    look->bind(1, area).bind(2, name);
    auto found = read_optional(*look, [](ColumnReader& c) {
      auto id = c.text();
      return std::pair(std::move(id), c.text());
    });
    if (!found) return fail(found.error());
    std::string folder_id;
    std::string folder_area;
    if (*found) {
      // An existing folder's stored area wins: a document filed with "tax" into a folder stored as
      // "Tax" gets area "Tax".
      std::tie(folder_id, folder_area) = std::move(**found);
    } else {
      folder_id = new_uuid();
      folder_area = area;
      auto insert = conn.prepare("insert into folders (id, area, name) values (?1, ?2, ?3)");
      if (!insert) return fail(insert.error());
      insert->bind(1, folder_id).bind(2, area).bind(3, name);
      if (auto r = insert->run(); !r) return fail(r.error());
    }
    auto update = conn.prepare(
        "update documents set folder_id = ?2, area = ?3, filing = 'confirmed', suggested_area = null, "
        "suggested_folder = null where id = ?1");
    if (!update) return fail(update.error());
    update->bind(1, document_id).bind(2, folder_id).bind(3, folder_area);
    if (auto r = update->run(); !r) return fail(r.error());
    return folder_id;
  });
}

Status set_folder_name(Store& store, std::string_view folder_id, std::string_view name_in) {
  std::string name = text::trim(name_in);
  if (name.empty()) return fail("Give the folder a name.");
  if (auto r = refuse_if_longer(name, kMaxFolderChars, "That folder name"); !r) return r;
  return store.with_conn([&](Connection& conn) -> Status {
    auto stmt = conn.prepare("update folders set name = ?2 where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, folder_id).bind(2, name);
    auto r = stmt->run();
    // A constraint failure is reported as a name clash; any other error passes through unchanged.
    if (!r && r.error().code == ErrorCode::constraint)
      return fail(ErrorCode::constraint, "A folder with that name already exists.");
    return r;
  });
}

Result<std::vector<Folder>> list_folders(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Folder>> {
    auto stmt = conn.prepare(
        "select f.id, f.area, f.name, (select count(*) from documents d where d.folder_id = f.id) from folders f "
        "order by f.area, f.name collate nocase");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, [](ColumnReader& c) {
      Folder f;
      f.id = c.text();
      f.area = c.text();
      f.name = c.text();
      f.documents = c.int64();
      return f;
    });
  });
}

Status refile_document(Store& store, std::string_view document_id, std::string_view area, std::string_view doc_type,
                       const Suggestion& suggestion) {
  if (auto r = refuse_if_longer(area, kMaxFolderChars, "That area"); !r) return r;
  if (auto r = refuse_if_longer(doc_type, kMaxFolderChars, "That document type"); !r) return r;
  return store.with_conn([&](Connection& conn) -> Status {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    // The old folder is read first, because apply_filing_suggestion below may overwrite folder_id.
    auto prev = conn.prepare("select folder_id from documents where id = ?1");
    if (!prev) return fail(prev.error());
    prev->bind(1, document_id);
    auto previous_folder = read_one(*prev, [](ColumnReader& c) { return c.optional_text(); });
    if (!previous_folder) return fail(previous_folder.error());
    auto update = conn.prepare("update documents set area = ?2, doc_type = ?3 where id = ?1");
    if (!update) return fail(update.error());
    update->bind(1, document_id).bind(2, area).bind(3, doc_type);
    if (auto r = update->run(); !r) return r;
    // This runs whatever the filing state, so even a "confirmed" document is filed again by the
    // suggestion.
    if (auto r = apply_filing_suggestion(conn, document_id, suggestion); !r) return r;
    if (*previous_folder) {
      // The not-exists guard keeps the folder when the suggestion auto-filed the document straight
      // back into it, or when other documents remain.
      auto drop = conn.prepare(
          "delete from folders where id = ?1 and not exists (select 1 from documents where folder_id = ?1)");
      if (!drop) return fail(drop.error());
      drop->bind(1, **previous_folder);
      if (auto r = drop->run(); !r) return r;
    }
    return tx->commit();
  });
}

Result<std::string> move_folder(Store& store, std::string_view folder_id, std::string_view area_in) {
  std::string area = text::trim(area_in);
  if (area.empty()) return fail("Choose an area.");
  if (auto r = refuse_if_longer(area, kMaxFolderChars, "That area"); !r) return fail(r.error());
  return store.with_conn([&](Connection& conn) -> Result<std::string> {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto current = conn.prepare("select name from folders where id = ?1");
    if (!current) return fail(current.error());
    current->bind(1, folder_id);
    auto name = read_optional(*current, text_of);
    if (!name) return fail(name.error());
    // A missing folder ends the move as not_found before anything changes.
    if (!*name) return fail(ErrorCode::not_found, std::string(kNoRowsText));
    auto other =
        conn.prepare("select id from folders where area = ?1 collate nocase and name = ?2 collate nocase and id != ?3");
    if (!other) return fail(other.error());
    other->bind(1, area).bind(2, **name).bind(3, folder_id);
    auto twin = read_optional(*other, text_of);
    if (!twin) return fail(twin.error());
    std::string target(folder_id);
    if (!*twin) {
      auto move = conn.prepare("update folders set area = ?2 where id = ?1");
      if (!move) return fail(move.error());
      move->bind(1, folder_id).bind(2, area);
      if (auto r = move->run(); !r) return fail(r.error());
    } else {
      // Documents are moved to the twin before the old folder is deleted; the other order would
      // leave documents naming a folder that no longer exists.
      target = **twin;
      auto rehome = conn.prepare("update documents set folder_id = ?2 where folder_id = ?1");
      if (!rehome) return fail(rehome.error());
      rehome->bind(1, folder_id).bind(2, target);
      if (auto r = rehome->run(); !r) return fail(r.error());
      auto drop = conn.prepare("delete from folders where id = ?1");
      if (!drop) return fail(drop.error());
      drop->bind(1, folder_id);
      if (auto r = drop->run(); !r) return fail(r.error());
    }
    // Every document in the target, including the twin's own, takes the typed area; merging via
    // "tax" into a folder stored as "Tax" gives documents "tax" while the folder keeps "Tax".
    auto areas = conn.prepare("update documents set area = ?2 where folder_id = ?1");
    if (!areas) return fail(areas.error());
    areas->bind(1, target).bind(2, area);
    if (auto r = areas->run(); !r) return fail(r.error());
    if (auto r = tx->commit(); !r) return fail(r.error());
    return target;
  });
}

}  // namespace tessaly
