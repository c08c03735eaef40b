#pragma once
// Reading query rows strictly, and walking them once.
//
// A NULL where a value is required, or a value of another storage type, is
// an error carrying the database layer's wording ("Invalid column type Null
// at index: 2, name: title"), never a silent empty text or zero, so a damaged
// row is never taken for a real one.
//
// A row is read left to right through a ColumnReader, in the order of the
// select list; rows are walked with read_rows / read_one / read_optional,
// which step the statement, build each row and check the status once:
//
//   auto stmt = conn.prepare("select id, title from documents");
//   if (!stmt) return fail(stmt.error());
//   return read_rows(*stmt, [](ColumnReader& c) { return Entry{c.text(), c.text()}; });
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly::column {

Result<std::string> text(const Statement& row, int i);
Result<std::optional<std::string>> optional_text(const Statement& row, int i);
Result<std::int64_t> int64(const Statement& row, int i);
Result<std::optional<std::int64_t>> optional_int64(const Statement& row, int i);
Result<double> real(const Statement& row, int i);

}  // namespace tessaly::column

namespace tessaly {

// Reads one row's columns left to right with the strict readers above. The
// first failure is kept and every later read gives an empty value without
// touching the row, so a caller reads a whole row and checks status() once;
// the error is the same one a read-and-return at that column would have given.
class ColumnReader {
 public:
  explicit ColumnReader(const Statement& row) : row_(row) {}
  ColumnReader(const ColumnReader&) = delete;
  ColumnReader& operator=(const ColumnReader&) = delete;

  std::string text();
  std::optional<std::string> optional_text();
  std::int64_t int64();
  std::optional<std::int64_t> optional_int64();
  double real();
  // An integer column read as a truth value (0 is false).
  bool flag() { return int64() != 0; }

  Status status() const;

 private:
  template <class T>
  T take(Result<T> (*read)(const Statement&, int));

  const Statement& row_;
  int next_ = 0;
  std::optional<Error> error_;
};

namespace rows_detail {

template <class F>
using RowType = std::remove_cvref_t<std::invoke_result_t<F&, ColumnReader&>>;

// One row built from the statement's current row; the reader's first error
// wins.
template <class F>
Result<RowType<F>> build(const Statement& stmt, F& from_row) {
  ColumnReader c(stmt);
  RowType<F> value = from_row(c);
  if (auto r = c.status(); !r) return fail(r.error());
  return value;
}

}  // namespace rows_detail

// Every row, in the statement's order; the first step or column error ends
// the walk and is the answer.
template <class F>
Result<std::vector<rows_detail::RowType<F>>> read_rows(Statement& stmt, F&& from_row) {
  std::vector<rows_detail::RowType<F>> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    auto value = rows_detail::build(stmt, from_row);
    if (!value) return fail(value.error());
    out.push_back(std::move(*value));
  }
}

// The first row, or nullopt when there is none.
template <class F>
Result<std::optional<rows_detail::RowType<F>>> read_optional(Statement& stmt, F&& from_row) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<rows_detail::RowType<F>>();
  auto value = rows_detail::build(stmt, from_row);
  if (!value) return fail(value.error());
  return std::optional<rows_detail::RowType<F>>(std::move(*value));
}

// The first row; a query that answers none fails with kNoRowsText (code
// not_found).
template <class F>
Result<rows_detail::RowType<F>> read_one(Statement& stmt, F&& from_row) {
  auto row = read_optional(stmt, from_row);
  if (!row) return fail(row.error());
  if (!*row) return fail(ErrorCode::not_found, std::string(kNoRowsText));
  return std::move(**row);
}

// The row collectors: every row's first column, or its first two, as texts.
Result<std::vector<std::string>> collect_texts(Statement& stmt);
Result<std::vector<std::pair<std::string, std::string>>> collect_text_pairs(Statement& stmt);

}  // namespace tessaly
