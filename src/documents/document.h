#pragma once
// The document record every document command returns, and the operations on
// single document rows that the commands and cloud sync share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/json_record.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

struct Document {
  std::string id;
  std::string title;
  std::string file_name;
  std::optional<std::string> mime;
  std::int64_t size_bytes = 0;
  std::optional<std::string> area;
  std::optional<std::string> doc_type;
  std::string status;
  std::string added_at;
  std::optional<std::string> text_method;
  std::optional<std::int64_t> page_count;
  std::optional<std::string> folder_id;
  std::optional<std::string> folder_name;
  std::optional<std::string> filing;
  std::optional<std::string> suggested_area;
  std::optional<std::string> suggested_folder;
  bool suggested_new = false;
  std::optional<std::string> suggestion_reason;
};

// Every document answer's keys, in this order: the list (written straight
// from its rows, store/record_row.h) and each single document (encode_json).
// The texts carry no bound here: the page cuts the list's.
template <>
struct RecordFields<Document> {
  static constexpr std::string_view name = "Document";
  static constexpr auto fields = std::tuple(
      field("id", &Document::id), field("title", &Document::title), field("fileName", &Document::file_name),
      field("mime", &Document::mime), field("sizeBytes", &Document::size_bytes), field("area", &Document::area),
      field("docType", &Document::doc_type), field("status", &Document::status), field("addedAt", &Document::added_at),
      field("textMethod", &Document::text_method), field("pageCount", &Document::page_count),
      field("folderId", &Document::folder_id), field("folderName", &Document::folder_name),
      field("filing", &Document::filing), field("suggestedArea", &Document::suggested_area),
      field("suggestedFolder", &Document::suggested_folder), field("suggestedNew", &Document::suggested_new),
      field("suggestionReason", &Document::suggestion_reason));
};

// One document by id; "Query returned no rows" when there is none.
Result<Document> read_document(Connection& conn, std::string_view id);

// The same in two steps, for a caller that reads many documents one by one:
// the statement prepared once, then run for each (and reset after it).
Result<Statement> prepare_read_document(Connection& conn);
Result<Document> read_document(Statement& stmt, std::string_view id);

// A new document's row, for a file already written where it is stored.
// Importing a file and receiving one from the cloud both add documents
// through insert_document_row, so a row is always made the same way: its
// title from the file name, the stored path as text holding the path's own
// bytes, so that a library folder whose name is not UTF-8 still finds its
// files.
struct NewDocumentRow {
  std::string id;
  std::string file_name;
  std::optional<std::string> mime;  // new_document_mime
  std::int64_t size_bytes = 0;      // of the plain file
  std::string sha256;               // of the plain file
  std::filesystem::path stored;
};

// The mime type a new document is given: from its name's extension, else
// from its first bytes; none when neither tells.
std::optional<std::string> new_document_mime(std::string_view file_name, std::span<const std::uint8_t> plain);

// Inserts the row. When it cannot be added the stored file is removed, as no
// row will ever name it.
Status insert_document_row(Connection& conn, const NewDocumentRow& row);

// The same in two steps, for a caller that adds many rows: the statement
// prepared once, then run for each (and reset after it).
Result<Statement> prepare_insert_document(Connection& conn);
Status insert_document_row(Statement& insert, const NewDocumentRow& row);

// Newest first; documents of the same second by title.
Result<std::vector<Document>> list_documents(Store& store);

// The same list as its JSON text, exactly that of the records, written from
// the rows as they are read (store/record_row.h).
Result<std::string> list_documents_json(Store& store);

// A missing row and a failing statement both answer false.
bool document_exists(Store& store, std::string_view id);

// Trims the title; "Give the document a name." when nothing is left. An id
// without a document is not an error.
Status set_document_title(Store& store, std::string_view id, std::string_view title);

// "Document not found." for a missing row or any failure of the look-up but
// one: a damaged database is told as such (database_damaged_text).
Result<std::string> stored_path_of(Store& store, std::string_view id);

// Removes the document's pages and row in one transaction (rows that refer
// to it go by the schema's rules), then its stored file; a stored file that
// cannot be removed does not fail the removal.
Status delete_document(Store& store, std::string_view id);

struct LibraryStats {
  std::int64_t documents = 0;
  std::int64_t facts = 0;
  std::int64_t pending_facts = 0;
  std::int64_t to_file = 0;
};

template <>
struct RecordFields<LibraryStats> {
  static constexpr std::string_view name = "LibraryStats";
  static constexpr auto fields =
      std::tuple(field("documents", &LibraryStats::documents), field("facts", &LibraryStats::facts),
                 field("pendingFacts", &LibraryStats::pending_facts), field("toFile", &LibraryStats::to_file));
};
// Four counts under one lock hold, so they describe one state of the library.
Result<LibraryStats> library_stats(Store& store);

// A document's stored file as its row describes it: what every reader of
// the file needs to read it and to check what it read.
struct StoredDocument {
  std::string file_name;
  std::string stored_path;
  std::string sha256;
  std::int64_t size_bytes = 0;
};

// The plain bytes of the stored file, read after the lock is released and
// checked (store/stored_files.h): "Document not found.", the system's text
// for a file that cannot be read, or "This file is damaged or was changed
// outside Tessaly.".
Result<Bytes> read_document_plain(Store& store, std::string_view id);

// The stored file of each id in order, looked up under one lock hold;
// "Document not found." when any id has no row (a damaged database is told
// as such).
Result<std::vector<StoredDocument>> document_files(Store& store, const std::vector<std::string>& ids);

// The stored file's plain bytes, checked; "{name} could not be read:
// {error}" when it cannot be read, or the damaged-file text.
Result<Bytes> read_stored_file(const Store& store, const std::string& name, const StoredDocument& file);

inline constexpr std::string_view kDocumentNotFound = "Document not found.";

}  // namespace tessaly
