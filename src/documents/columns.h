#pragma once
// Reading typed columns strictly: a NULL where a value is required, or a value
// of another storage type, is an error carrying the database layer's wording,
// never a silent empty text or zero.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly::column {

Result<std::string> text(const Statement& row, int i);
Result<std::optional<std::string>> optional_text(const Statement& row, int i);
Result<std::int64_t> int64(const Statement& row, int i);
Result<std::optional<std::int64_t>> optional_int64(const Statement& row, int i);

}  // namespace tessaly::column

namespace tessaly {

// Reads one row's columns left to right, in the order of the select list, with
// the strict readers above. The first failure is kept and every later read
// gives an empty value without touching the row, so a caller reads a whole
// row and checks status() once; the error is the same one a read-and-return
// at that column would have given.
class ColumnReader {
 public:
  explicit ColumnReader(const Statement& row) : row_(row) {}
  ColumnReader(const ColumnReader&) = delete;
  ColumnReader& operator=(const ColumnReader&) = delete;

  std::string text();
  std::optional<std::string> optional_text();
  std::int64_t int64();
  std::optional<std::int64_t> optional_int64();

  Status status() const;

 private:
  template <class T>
  T take(Result<T> (*read)(const Statement&, int));

  const Statement& row_;
  int next_ = 0;
  std::optional<std::string> error_;
};

}  // namespace tessaly
