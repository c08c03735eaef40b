/*
 * Creates the library's tables as SQL batches gathered in kSchemaBatches, and brings the documents
 * table's columns up to date. Each statement uses "if not exists", so running a batch on a library
 * that already has its tables changes nothing, and a batch never alters a table that exists.
 * Columns an existing documents table lacks are added by migrate_document_columns, which asks
 * has_column before each alter. backfill_mime_by_name then fills a missing mime from the file
 * name's extension where one is known.
 */
#include "store/schema.h"

#include <fmt/format.h>

#include "core/mime.h"
#include "store/columns.h"

// Who owns each table. Only the owner's module writes a table; others read it
// through the owner's functions, except for the direct reads listed here.
// store itself runs the migrations and start-up repairs on every table before
// any module is handed the connection.
//
//   documents, facts, folders         documents
//     read directly by: ai (bridge page and snapshot), cloud (record,
//     plan, sync state, join), people (mentions of filed documents); a file
//     the cloud sends becomes a row through documents' insert_document_row
//   pages, page_rows (full-text)      documents; pages.h: save_reading_pages
//                                     and delete_pages_of are their only writers
//     read directly by: ai (bridge page; its search runs documents'
//     prepare_page_hits)
//   document_labels, label_checks     documents
//   contacts, contact_mentions, contacts_scanned, events, events_done,
//   event_papers, reminders_sent, opportunities, chats, profile,
//   profile_choices                   people
//     read directly by: ai (bridge snapshot: contacts and events)
//   ai_apps                           ai
//   cloud_account, cloud_last_uid, cloud_edits_seen, cloud_sync   cloud
//   cloud_pending_imports             cloud, created by its own schema
//                                     addition (cloud/pending_imports.h)

namespace tessaly {

namespace {

// sha256 is unique, so a second document with the same content hash fails its insert. Folder names
// are unique per area regardless of case, so "Tax" and "tax" clash in one area. In pages, only
// text is indexed for full-text search; document_id and page are stored alongside it but cannot be
// matched.
constexpr std::string_view kDocumentsBatch = R"sql(
create table if not exists documents (
  id text primary key,
  title text not null,
  file_name text not null,
  mime text,
  size_bytes integer not null,
  sha256 text not null unique,
  stored_path text not null,
  area text,
  doc_type text,
  status text not null default 'new',
  added_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create table if not exists facts (
  id text primary key,
  document_id text not null references documents(id) on delete cascade,
  label text not null,
  value text not null,
  page integer,
  status text not null default 'pending',
  created_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create index if not exists facts_document on facts(document_id);
-- Two levels: an area (Identity, Residency…) and a folder inside it.
create table if not exists folders (
  id text primary key,
  area text not null,
  name text not null,
  created_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  unique (area, name collate nocase)
);
-- Page text for search, filled when a document is read.
create virtual table if not exists pages using fts5(document_id unindexed, page unindexed, text, tokenize = 'unicode61 remove_diacritics 2');
)sql";

// An event or event paper whose document is deleted keeps its row, with document_id set to null.
// events_done and reminders_sent hold one row per text key, so marking the same key twice fails on
// the primary key.
constexpr std::string_view kEventsBatch = R"sql(
create table if not exists events (
  id text primary key,
  title text not null,
  date text not null,
  time text,
  place text,
  kind text not null default 'other',
  document_id text references documents(id) on delete set null,
  notes text,
  created_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create table if not exists events_done (
  key text primary key,
  done_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create table if not exists event_papers (
  id text primary key,
  event_key text not null,
  name text not null,
  document_id text references documents(id) on delete set null,
  sort integer not null default 0
);
create index if not exists event_papers_key on event_papers(event_key, sort);
create table if not exists reminders_sent (
  key text primary key,
  sent_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
)sql";

// sources holds JSON text, an empty array by default; key is the primary key, so each opportunity
// key has at most one row.
constexpr std::string_view kOpportunitiesBatch = R"sql(
create table if not exists opportunities (
  key text primary key,
  area text not null,
  title text not null,
  why text not null,
  value text,
  effort text not null default 'medium',
  deadline text,
  deadline_date text,
  next_step text not null,
  fit text not null default 'maybe',
  sources text not null default '[]',
  status text not null default 'new',
  found_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  scanned_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
)sql";

constexpr std::string_view kChatsBatch = R"sql(
create table if not exists chats (
  id text primary key,
  title text not null,
  body text not null,
  created_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  updated_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
)sql";

// The primary key (document_id, kind) allows one label of each kind per document. Both tables lose
// their rows when the document is deleted.
constexpr std::string_view kLabelsBatch = R"sql(
create table if not exists document_labels (
  document_id text not null references documents(id) on delete cascade,
  kind text not null,
  note text,
  related_id text,
  source text not null default 'auto',
  dismissed integer not null default 0,
  created_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  primary key (document_id, kind)
);
create table if not exists label_checks (
  document_id text primary key references documents(id) on delete cascade,
  checked_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
)sql";

constexpr std::string_view kAiAppsBatch = R"sql(
create table if not exists ai_apps (
  name text primary key,
  level text not null default 'facts',
  first_seen text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  last_used text,
  calls integer not null default 0
);
)sql";

// profile's check (id = 1) allows one row at most. A contact mention is removed when either its
// contact or its document is deleted. pages holds JSON text, an empty array by default.
constexpr std::string_view kContactsBatch = R"sql(
create table if not exists contacts (
  id text primary key,
  name text not null,
  kind text not null default 'person',
  role text,
  category text not null default 'other',
  organisation text,
  phone text,
  email text,
  address text,
  id_number text,
  edited integer not null default 0,
  is_me integer not null default 0,
  hidden integer not null default 0,
  created_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create table if not exists contact_mentions (
  contact_id text not null references contacts(id) on delete cascade,
  document_id text not null references documents(id) on delete cascade,
  pages text not null default '[]',
  primary key (contact_id, document_id)
);
create table if not exists contacts_scanned (
  document_id text primary key references documents(id) on delete cascade,
  scanned_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create table if not exists profile (
  id integer primary key check (id = 1),
  json text not null,
  built_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
create table if not exists profile_choices (
  key text primary key,
  fact_id text not null
);
)sql";

constexpr std::string_view kCloudBatch = R"sql(
-- The cloud account this Mac syncs to (one row at most).
create table if not exists cloud_account (
  id integer primary key check (id = 1),
  uid text not null,
  email text,
  new_documents integer not null default 1,
  connected_at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  synced_at text
);
-- The account the uploads below belong to; kept after disconnecting, so another account starts over.
create table if not exists cloud_last_uid (
  value text not null
);
-- The random number sealed in each browser edit already applied: a copied edit put back is ignored.
create table if not exists cloud_edits_seen (
  nonce text primary key,
  at text not null default (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
-- One row per document: whether it should be in the cloud, and what was last uploaded (hashes of the record's plain
-- JSON and of the file). No foreign key, so a removed document's row stays until its cloud copy is deleted.
create table if not exists cloud_sync (
  document_id text primary key,
  keep integer not null,
  record_hash text,
  file_hash text,
  uploaded_at text,
  error text
);
)sql";

// Appended in this order, so every library ends with the same column order.
constexpr std::array<std::string_view, 5> kLaterColumns = {"folder_id text references folders(id) on delete set null",
                                                           "filing text", "suggested_area text",
                                                           "suggested_folder text", "suggestion_reason text"};

// The column name is the text before the first space, so "folder_id text references folders(id) on
// delete set null" is looked up as "folder_id". SQLite's add column has no "if not exists", so
// without this check a second start would fail on the duplicate column.
Status add_column_if_missing(Connection& conn, std::string_view definition) {
  auto name = definition.substr(0, definition.find(' '));
  auto present = has_column(conn, name);
  if (!present) return fail(present.error());
  if (*present) return ok();
  return conn.exec(fmt::format("alter table documents add column {};", definition));
}

}  // namespace

// The batches run in this order, with documents first, ahead of the tables whose columns reference
// documents(id).
const std::array<std::string_view, 8> kSchemaBatches = {kDocumentsBatch, kEventsBatch, kOpportunitiesBatch,
                                                        kChatsBatch,     kLabelsBatch, kAiAppsBatch,
                                                        kContactsBatch,  kCloudBatch};

// Looks only at the documents table. The count is 0 or 1, since a table's column names are
// distinct; for example "mime" gives true and "nope" gives false.
Result<bool> has_column(Connection& conn, std::string_view column) {
  auto stmt = conn.prepare("select count(*) from pragma_table_info('documents') where name = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, column);
  auto count = read_one(*stmt, [](ColumnReader& c) { return c.int64(); });
  if (!count) return fail(count.error());
  return *count > 0;
}

// Each column is checked and added on its own, and the first failure stops the rest. On a library
// that has every column, nothing is altered. text_method and page_count come before the later
// columns, which fixes where they fall in the column order.
Status migrate_document_columns(Connection& conn) {
  if (auto r = add_column_if_missing(conn, "text_method text"); !r) return r;
  if (auto r = add_column_if_missing(conn, "page_count integer"); !r) return r;
  for (auto definition : kLaterColumns) {
    if (auto r = add_column_if_missing(conn, definition); !r) return r;
  }
  return ok();
}

// Only rows whose mime is null are touched, so running this on every start changes nothing once
// each row has a mime or has an extension with no known mime.
Status backfill_mime_by_name(Connection& conn) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    // The select is read to its end inside this block, and its statement goes out of scope before
    // any update runs on the same table.
    auto stmt = conn.prepare("select id, file_name from documents where mime is null");
    if (!stmt) return fail(stmt.error());
    // file_name is declared not null, and a null or non-text id fails the whole pass rather than
    // being skipped.
    auto collected = collect_text_pairs(*stmt);
    if (!collected) return fail(collected.error());
    rows = std::move(*collected);
  }
  // No untyped rows means no update statement is prepared at all.
  if (rows.empty()) return ok();
  auto update = conn.prepare("update documents set mime = ?2 where id = ?1");
  if (!update) return fail(update.error());
  for (const auto& [id, file_name] : rows) {
    // A name whose extension gives no mime leaves its row null; for example "scan" with no
    // extension is skipped.
    auto mime = mime_from_extension(file_name);
    if (!mime) continue;
    // Resetting before binding lets the one prepared update run once per row. There is no
    // transaction, so an error part-way keeps the rows already updated.
    update->reset();
    update->bind(1, id).bind(2, *mime);
    if (auto r = update->run(); !r) return r;
  }
  return ok();
}

}  // namespace tessaly
