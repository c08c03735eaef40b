#pragma once
// Walking the rows of a prepared query once: each row is read with the strict
// ColumnReader, and the first failure (stepping, or a column of the wrong
// type) ends the walk with the database layer's text, so a list is whole or
// not given at all.
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "documents/columns.h"
#include "store/sqlite.h"

namespace tessaly {

// from_row(ColumnReader&) -> T for every row, in row order.
template <class T, class F>
Result<std::vector<T>> read_rows(Statement& stmt, F&& from_row) {
  std::vector<T> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) return out;
    ColumnReader c(stmt);
    T value = from_row(c);
    if (auto r = c.status(); !r) return fail(r.error());
    out.push_back(std::move(value));
  }
}

// The first row only; none when the query answers no row.
template <class T, class F>
Result<std::optional<T>> read_one(Statement& stmt, F&& from_row) {
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<T>();
  ColumnReader c(stmt);
  T value = from_row(c);
  if (auto r = c.status(); !r) return fail(r.error());
  return std::optional<T>(std::move(value));
}

// Runs a statement that answers no rows and makes it ready for new bindings.
inline Status run_and_reset(Statement& stmt) {
  auto r = stmt.run();
  stmt.reset();
  return r;
}

}  // namespace tessaly
