/*
 * Writes documents as JSON text straight into a string, either from a Document or from a query row
 * of kDocumentColumns, with the same keys in the same order either way. The row path walks
 * kRowColumns, which pairs each column with the text written before it and the kind of value it
 * holds. It checks each cell's SQLite type against that kind before reading it, and on a mismatch
 * it returns the error the strict column readers would give. documents_json_text joins Document
 * objects into an array.
 */
#include "documents/json_writer.h"

#include <charconv>

#include "core/text.h"
#include "store/columns.h"

namespace tessaly {

namespace {

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v)
    append_json_string(out, *v);
  else
    out += "null";
}

void append_integer(std::string& out, std::int64_t n) {
  // 24 bytes is enough for any int64: the longest, the minimum value with its sign, is 20
  // characters, so to_chars cannot run out of room and ptr always marks the end of the digits.
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A kDocumentColumns row's columns in select-list order: the text that
// precedes each value and how the value is read, as document_from_row
// reads it.
enum class Cell { text, optional_text, integer, optional_integer, flag };

struct RowColumn {
  std::string_view prefix;
  Cell cell;
};

// The entries must match the select list of kDocumentColumns one for one and in order, because
// cell i is read as column i. Only the first prefix opens the object, and every later one starts
// with the comma that separates it from the value before.
constexpr RowColumn kRowColumns[] = {
    {"{\"id\":", Cell::text},
    {",\"title\":", Cell::text},
    {",\"fileName\":", Cell::text},
    {",\"mime\":", Cell::optional_text},
    {",\"sizeBytes\":", Cell::integer},
    {",\"area\":", Cell::optional_text},
    {",\"docType\":", Cell::optional_text},
    {",\"status\":", Cell::text},
    {",\"addedAt\":", Cell::text},
    {",\"textMethod\":", Cell::optional_text},
    {",\"pageCount\":", Cell::optional_integer},
    {",\"folderId\":", Cell::optional_text},
    {",\"folderName\":", Cell::optional_text},
    {",\"filing\":", Cell::optional_text},
    {",\"suggestedArea\":", Cell::optional_text},
    {",\"suggestedFolder\":", Cell::optional_text},
    {",\"suggestedNew\":", Cell::flag},
    {",\"suggestionReason\":", Cell::optional_text},
};

// The strict reader's own error for a cell of the wrong type, so a damaged
// row fails in the same words whichever way the list is read.
Error cell_error(const Statement& row, int i, Cell cell) {
  // Flag and integer cells are both read as int64, so every non-text cell takes its error from the
  // int64 reader.
  switch (cell) {
    case Cell::text:
      return column::text(row, i).error();
    case Cell::optional_text:
      return column::optional_text(row, i).error();
    default:
      return column::int64(row, i).error();
  }
}

}  // namespace

Status append_document_row_json(std::string& out, const Statement& row) {
  sqlite3_stmt* stmt = row.handle();
  for (int i = 0; i < static_cast<int>(std::size(kRowColumns)); ++i) {
    const auto& [prefix, cell] = kRowColumns[i];
    out += prefix;
    // The type is checked before any value is read, because sqlite3_column_text and
    // sqlite3_column_int64 convert between types without complaint and would hide a damaged cell.
    const int type = sqlite3_column_type(stmt, i);
    const bool optional = cell == Cell::optional_text || cell == Cell::optional_integer;
    // Null is accepted only in optional columns; a null in a text, integer or flag column goes on
    // to the type check below and fails.
    if (type == SQLITE_NULL && optional) {
      out += "null";
      continue;
    }
    const bool textual = cell == Cell::text || cell == Cell::optional_text;
    // Flags must be stored as integers too, so a flag column holding the text "1" fails here
    // instead of being read as true.
    if (type != (textual ? SQLITE_TEXT : SQLITE_INTEGER)) return fail(cell_error(row, i, cell));
    if (textual) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The length comes from sqlite3_column_bytes called after sqlite3_column_text, so an
      // embedded NUL does not cut the string short, and a null text pointer is written as an empty
      // string.
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      append_json_string(out, std::string_view(text ? text : "", size));
    } else if (cell == Cell::flag) {
      // Any nonzero value counts as true; for example, 2 is written as true.
      out += sqlite3_column_int64(stmt, i) != 0 ? "true" : "false";
    } else {
      append_integer(out, sqlite3_column_int64(stmt, i));
    }
  }
  out += '}';
  return ok();
}

void append_document_json(std::string& out, const Document& d) {
  out += "{\"id\":";
  append_json_string(out, d.id);
  out += ",\"title\":";
  append_json_string(out, d.title);
  out += ",\"fileName\":";
  append_json_string(out, d.file_name);
  out += ",\"mime\":";
  append_optional(out, d.mime);
  out += ",\"sizeBytes\":";
  out += std::to_string(d.size_bytes);
  out += ",\"area\":";
  append_optional(out, d.area);
  out += ",\"docType\":";
  append_optional(out, d.doc_type);
  out += ",\"status\":";
  append_json_string(out, d.status);
  out += ",\"addedAt\":";
  append_json_string(out, d.added_at);
  out += ",\"textMethod\":";
  append_optional(out, d.text_method);
  out += ",\"pageCount\":";
  out += d.page_count ? std::to_string(*d.page_count) : "null";
  out += ",\"folderId\":";
  append_optional(out, d.folder_id);
  out += ",\"folderName\":";
  append_optional(out, d.folder_name);
  out += ",\"filing\":";
  append_optional(out, d.filing);
  out += ",\"suggestedArea\":";
  append_optional(out, d.suggested_area);
  out += ",\"suggestedFolder\":";
  append_optional(out, d.suggested_folder);
  out += ",\"suggestedNew\":";
  out += d.suggested_new ? "true" : "false";
  out += ",\"suggestionReason\":";
  append_optional(out, d.suggestion_reason);
  out += '}';
}

std::string documents_json_text(const std::vector<Document>& docs) {
  std::string out;
  // Reserves about 512 bytes for each object plus the two brackets. This is only an estimate, and
  // longer objects still make the string grow.
  out.reserve(docs.size() * 512 + 2);
  out += '[';
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // The comma goes before every element except the first, so an empty list is written as [].
    if (i) out += ',';
    append_document_json(out, docs[i]);
  }
  out += ']';
  return out;
}

}  // namespace tessaly
