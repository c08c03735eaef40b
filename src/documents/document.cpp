/*
 * Reads, lists, renames, removes and inserts document rows, and finds each document's stored file.
 * Every Document query shares one select list whose column order matches RecordFields<Document>,
 * so rows become records or JSON field by field, and a compile-time check holds the two counts
 * equal. Functions taking a Store run under store.with_conn. The Connection and Statement
 * overloads let a caller reuse one prepared statement, reset after each use. Look-ups of stored
 * files turn any failure but damage into "Document not found.", and inserting a row removes its
 * stored file when the row cannot be added.
 */
#include "documents/document.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.h"
#include "core/mime.h"
#include "store/stored_files.h"
#include "store/columns.h"
#include "store/record_row.h"
#include "documents/names.h"
#include "documents/pages.h"
#include "core/text.h"

namespace tessaly {

namespace {

// The select list of every Document query, column i filling field i.
constexpr std::string_view kDocumentColumns[] = {
    "id",
    "title",
    "file_name",
    "mime",
    "size_bytes",
    "area",
    "doc_type",
    "status",
    "added_at",
    "text_method",
    "page_count",
    "folder_id",
    "(select f.area || ' \u203a ' || f.name from folders f where f.id = documents.folder_id)",
    "filing",
    "suggested_area",
    "suggested_folder",
    "suggested_folder is not null and not exists (select 1 from folders f where f.area = documents.suggested_area "
    "collate nocase and f.name = documents.suggested_folder collate nocase)",
    "suggestion_reason",
};
// Adding a column without a field, or a field without a column, stops the build instead of
// shifting every later field by one.
static_assert(std::size(kDocumentColumns) ==
              std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<Document>::fields)>>);

std::string select_documents(std::string_view tail) {
  return fmt::format("select {} from documents {}", fmt::join(kDocumentColumns, ", "), tail);
}

std::string one_document_sql() { return select_documents("where id = ?1"); }

const std::string& document_list_sql() {
  // Built once on first use and kept for the process, since both list functions run the same text.
  static const std::string sql = select_documents("order by added_at desc, title");
  return sql;
}

}  // namespace

Result<Document> read_document(Connection& conn, std::string_view id) {
  auto stmt = prepare_read_document(conn);
  if (!stmt) return fail(stmt.error());
  return read_document(*stmt, id);
}

Result<Statement> prepare_read_document(Connection& conn) { return conn.prepare(one_document_sql()); }

Result<Document> read_document(Statement& stmt, std::string_view id) {
  // The reset follows the read whether it succeeded or not, so the next bind and step start from a
  // fresh run of the statement.
  stmt.bind(1, id);
  auto doc = read_one(stmt, record_from_row<Document>);
  stmt.reset();
  return doc;
}

Result<std::vector<Document>> list_documents(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Document>> {
    auto stmt = conn.prepare(document_list_sql());
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, record_from_row<Document>);
  });
}

Result<std::string> list_documents_json(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::string> {
    auto stmt = conn.prepare(document_list_sql());
    if (!stmt) return fail(stmt.error());
    std::string out = "[";
    // first is true only on the first pass, so a comma goes before every row but the first; with
    // no rows the answer is "[]".
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      if (!first) out += ',';
      if (auto r = append_row_json<Document>(out, *stmt); !r) return fail(r.error());
    }
    out += ']';
    return out;
  });
}

bool document_exists(Store& store, std::string_view id) {
  return store.with_conn([&](Connection& conn) {
    auto stmt = conn.prepare("select 1 from documents where id = ?1");
    if (!stmt) return false;
    stmt->bind(1, id);
    auto row = stmt->step();
    return row && *row;
  });
}

Status set_document_title(Store& store, std::string_view id, std::string_view title) {
  std::string trimmed = text::trim(title);
  // The check runs on the trimmed text, so "  " is refused and "  Tax  " is stored as "Tax".
  if (trimmed.empty()) return fail("Give the document a name.");
  if (auto r = refuse_if_longer(trimmed, kMaxTitleChars, "That name"); !r) return r;
  return store.with_conn([&](Connection& conn) -> Status {
    auto stmt = conn.prepare("update documents set title = ?2 where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id).bind(2, trimmed);
    return stmt->run();
  });
}

namespace {

// A look-up that finds no row, or fails, is a document not found; only
// damage to the database is told as what it is.
Error not_found_unless_damaged(const Error& error) {
  if (error.code == ErrorCode::damaged) return error;
  return Error(ErrorCode::not_found, std::string(kDocumentNotFound));
}

constexpr std::string_view kStoredFileSql =
    "select file_name, stored_path, sha256, size_bytes from documents where id = ?1";

// Fields are read in the order of kStoredFileSql's select list; the reader keeps the first failing
// column's error for the caller to check.
StoredDocument stored_document_from_row(ColumnReader& c) {
  StoredDocument d;
  d.file_name = c.text();
  d.stored_path = c.text();
  d.sha256 = c.text();
  d.size_bytes = c.int64();
  return d;
}

}  // namespace

Result<std::string> stored_path_of(Store& store, std::string_view id) {
  return store.with_conn([&](Connection& conn) -> Result<std::string> {
    auto stmt = conn.prepare("select stored_path from documents where id = ?1");
    if (!stmt) return fail(not_found_unless_damaged(stmt.error()));
    stmt->bind(1, id);
    // An id without a row is an error from read_one here, which not_found_unless_damaged turns
    // into the not-found text.
    auto path = read_one(*stmt, [](ColumnReader& c) { return c.text(); });
    if (!path) return fail(not_found_unless_damaged(path.error()));
    return *path;
  });
}

Status delete_document(Store& store, std::string_view id) {
  // The path is read under its own lock hold, before the transaction, so the file to remove is
  // still known after its row is gone.
  auto path = stored_path_of(store, id);
  if (!path) return fail(path.error());
  return store.with_conn([&](Connection& conn) -> Status {
    // Pages and row go together: a failure between them must not leave a
    // document whose text has silently vanished from search.
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    if (auto r = delete_pages_of(conn, id); !r) return r;
    auto stmt = conn.prepare("delete from documents where id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, id);
    if (auto r = stmt->run(); !r) return r;
    if (auto r = tx->commit(); !r) return r;
    // Only a file of this library's own: a row that still names a place
    // elsewhere (a library copied from there) must not remove that file.
    if (!stored_name_in(store.files_dir(), *path).empty()) ::unlink(path->c_str());
    return ok();
  });
}

Result<LibraryStats> library_stats(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<LibraryStats> {
    LibraryStats s;
    // Each entry pairs a field of s with the query that fills it, so one loop fills all four and
    // stops at the first failing query.
    std::pair<std::int64_t*, std::string_view> counts[] = {
        {&s.documents, "select count(*) from documents"},
        {&s.facts, "select count(*) from facts where status = 'approved'"},
        {&s.pending_facts, "select count(*) from facts where status = 'pending'"},
        {&s.to_file, "select count(*) from documents where filing = 'suggested'"},
    };
    for (auto& [field, sql] : counts) {
      auto n = conn.query_int(sql);
      if (!n) return fail(n.error());
      *field = *n;
    }
    return s;
  });
}

Result<Bytes> read_document_plain(Store& store, std::string_view id) {
  // For a single id, document_files either fails or returns one entry, so front() always has a
  // StoredDocument to read.
  auto files = document_files(store, {std::string(id)});
  if (!files) return fail(files.error());
  const auto& file = files->front();
  return read_stored_plain(store, file.stored_path, file.sha256);
}

Result<std::vector<StoredDocument>> document_files(Store& store, const std::vector<std::string>& ids) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<StoredDocument>> {
    auto stmt = conn.prepare(kStoredFileSql);
    if (!stmt) return fail(not_found_unless_damaged(stmt.error()));
    std::vector<StoredDocument> out;
    for (const auto& id : ids) {
      // Reset before binding, so the statement that read the previous id runs again from the start
      // for this one.
      stmt->reset();
      stmt->bind(1, id);
      auto row = read_one(*stmt, stored_document_from_row);
      if (!row) return fail(not_found_unless_damaged(row.error()));
      out.push_back(std::move(*row));
    }
    return out;
  });
}

Result<Bytes> read_stored_file(const Store& store, const std::string& name, const StoredDocument& file) {
  auto plain = read_stored_plain(store, file.stored_path, file.sha256);
  // A damaged file keeps its own text unchanged; every other failure, a missing file say, is
  // prefixed with the document's name.
  if (!plain && plain.error().code != ErrorCode::damaged)
    return fail(plain.error().code, fmt::format("{} could not be read: {}", name, plain.error()));
  return plain;
}

std::optional<std::string> new_document_mime(std::string_view file_name, std::span<const std::uint8_t> plain) {
  auto mime = mime_from_extension(file_name);
  // A type from the extension is kept even when the bytes would say otherwise; sniffing runs only
  // when the extension gives none.
  if (!mime) mime = sniff_mime(plain);
  return mime;
}

Result<Statement> prepare_insert_document(Connection& conn) {
  return conn.prepare(
      "insert into documents (id, title, file_name, mime, size_bytes, sha256, stored_path) "
      "values (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

Status insert_document_row(Statement& insert, const NewDocumentRow& row) {
  // Column 7 takes the path's native bytes, not a converted text, so the row names the file
  // exactly as the file system does.
  insert.bind(1, row.id)
      .bind(2, title_from_file_name(row.file_name))
      .bind(3, row.file_name)
      .bind(4, row.mime)
      .bind(5, row.size_bytes)
      .bind(6, row.sha256)
      .bind(7, row.stored.native());
  Status inserted = insert.run_then_reset();
  // A failed insert leaves no row to name the file, so it is removed here and the caller need not
  // clean it up.
  if (!inserted) ::unlink(row.stored.c_str());
  return inserted;
}

Status insert_document_row(Connection& conn, const NewDocumentRow& row) {
  auto insert = prepare_insert_document(conn);
  // Failing to prepare removes the file too, so a file without a row does not stay behind on this
  // path either.
  if (!insert) {
    ::unlink(row.stored.c_str());
    return fail(insert.error());
  }
  return insert_document_row(*insert, row);
}

}  // namespace tessaly
