/*
 * Reads text-only rows from a prepared statement, one at a time or all at once. Each row is
 * stepped, then every wanted column is checked to be text before it is copied. A column of any
 * other type ends the read with an error naming its type, index and name.
 */
#include "store/rows.h"

#include <fmt/format.h>

namespace tessaly {

namespace {

// Called only for a column that is not text, so the default answers "Text" for any type code not
// listed.
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_BLOB: return "Blob";
    case SQLITE_NULL: return "Null";
    default: return "Text";
  }
}

Result<std::string> text_column(const Statement& stmt, int i) {
  int type = stmt.column_type(i);
  if (type != SQLITE_TEXT) {
    const char* name = sqlite3_column_name(stmt.handle(), i);
    // A null first column reads, for example, "Invalid column type Null at index: 0, name: id"; a
    // column without a name prints an empty name.
    return fail(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), i, name ? name : ""));
  }
  return stmt.text(i);
}

}  // namespace

Result<std::optional<std::string>> next_text(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  auto text = text_column(stmt, 0);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<TextPair>> next_text_pair(Statement& stmt) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<TextPair>{};
  auto first = text_column(stmt, 0);
  if (!first) return fail(first.error());
  auto second = text_column(stmt, 1);
  if (!second) return fail(second.error());
  return std::optional<TextPair>(TextPair(std::move(*first), std::move(*second)));
}

Result<std::vector<std::string>> collect_texts(Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    auto next = next_text(stmt);
    if (!next) return fail(next.error());
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

Result<std::vector<TextPair>> collect_text_pairs(Statement& stmt) {
  std::vector<TextPair> out;
  for (;;) {
    auto next = next_text_pair(stmt);
    if (!next) return fail(next.error());
    if (!*next) return out;
    out.push_back(std::move(**next));
  }
}

}  // namespace tessaly
