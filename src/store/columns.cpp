/*
 * Strict typed readers over a Statement's current row: each checks the storage type first and
 * turns a mismatch into an error naming the type, index and column name. ColumnReader walks
 * columns through take(), advancing a counter on every read and keeping only the first error.
 * collect_texts and collect_text_pairs build on read_rows.
 */
#include "store/columns.h"

#include <fmt/format.h>

namespace tessaly::column {

namespace {

// Any type not listed, SQLITE_NULL included, is reported as "Null".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Column 2 named title holding NULL gives "Invalid column type Null at index: 2, name: title"; a
// null name prints as empty.
Error type_error(const Statement& row, int i) {
  const char* name = sqlite3_column_name(row.handle(), i);
  return Error(
      fmt::format("Invalid column type {} at index: {}, name: {}", type_name(row.column_type(i)), i, name ? name : ""));
}

}  // namespace

Result<std::string> text(const Statement& row, int i) {
  if (row.column_type(i) != SQLITE_TEXT) return fail(type_error(row, i));
  return row.text(i);
}

// NULL is tested before the type, so here it reads as an absent value, while text() rejects it.
Result<std::optional<std::string>> optional_text(const Statement& row, int i) {
  if (row.is_null(i)) return std::optional<std::string>();
  if (row.column_type(i) != SQLITE_TEXT) return fail(type_error(row, i));
  return std::optional<std::string>(row.text(i));
}

Result<std::int64_t> int64(const Statement& row, int i) {
  if (row.column_type(i) != SQLITE_INTEGER) return fail(type_error(row, i));
  return row.int64(i);
}

Result<std::optional<std::int64_t>> optional_int64(const Statement& row, int i) {
  if (row.is_null(i)) return std::optional<std::int64_t>();
  if (row.column_type(i) != SQLITE_INTEGER) return fail(type_error(row, i));
  return std::optional<std::int64_t>(row.int64(i));
}

// Integer storage is accepted as well and read as a double, so a stored 3 gives 3.0.
Result<double> real(const Statement& row, int i) {
  const int type = row.column_type(i);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return fail(type_error(row, i));
  return row.real(i);
}

}  // namespace tessaly::column

namespace tessaly {

template <class T>
T ColumnReader::take(Result<T> (*read)(const Statement&, int)) {
  // The index advances even on a failed or skipped read, so each call stays tied to its column's
  // position.
  int i = next_++;
  if (error_) return T{};
  auto v = read(row_, i);
  if (!v) {
    error_ = std::move(v.error());
    return T{};
  }
  return std::move(*v);
}

std::string ColumnReader::text() { return take(&column::text); }

std::optional<std::string> ColumnReader::optional_text() { return take(&column::optional_text); }

std::int64_t ColumnReader::int64() { return take(&column::int64); }

std::optional<std::int64_t> ColumnReader::optional_int64() { return take(&column::optional_int64); }

double ColumnReader::real() { return take(&column::real); }

Status ColumnReader::status() const {
  if (error_) return fail(*error_);
  return ok();
}

Result<std::vector<std::string>> collect_texts(Statement& stmt) {
  return read_rows(stmt, [](ColumnReader& c) { return c.text(); });
}

Result<std::vector<std::pair<std::string, std::string>>> collect_text_pairs(Statement& stmt) {
  // The first read is held in a variable because the order in which constructor arguments are
  // evaluated is unspecified; two inline c.text() calls could take the columns in either order.
  return read_rows(stmt, [](ColumnReader& c) {
    auto first = c.text();
    return std::pair(std::move(first), c.text());
  });
}

}  // namespace tessaly
