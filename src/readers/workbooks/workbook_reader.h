#pragma once
// What every workbook kind (xls, xlsx, xlsb, ods) gives workbook_rows: the
// names of all sheets, and for one sheet its cells, which can be walked more
// than once (once for the sheet's range, once to convert its rows).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "readers/workbooks/cell_text.h"

namespace tessaly {

enum class ReadFailure {
  damaged,    // not this kind, or a part of it that cannot be read
  too_large,  // a size limit was passed (zip_archive.h)
  password,   // this kind, encrypted: a password protects it
};

template <class T>
using ReadResult = Expected<T, ReadFailure>;

// Positions are zero-based. Cells outside the format's grid are damage.
inline constexpr std::uint64_t kGridRows = 1'048'576;
inline constexpr std::uint64_t kGridColumns = 16'384;

class CellVisitor {
 public:
  virtual ~CellVisitor() = default;
  // One cell that holds a value (empty cells are never visited), repeated
  // in `columns` columns from (row, column) rightwards and in `rows` rows
  // from `row` downwards; every cell visited for the same starting row
  // carries the same `rows`. Only ods repeats; its walks are always in
  // order. Returning false ends the walk.
  virtual bool visit(std::uint64_t row, std::uint64_t column, const Cell& cell, std::uint64_t columns,
                     std::uint64_t rows) = 0;
  // A visitor that looks only at where cells with a value stand (the walk
  // for a sheet's range, once its rows are read) lets the reader skip what
  // a value costs to read: the cells' places and kinds are the same, their
  // numbers and texts may be left unread, a value the reader cannot read may
  // pass unnoticed, and of each row the reader may give only its first cell
  // with a value, the one that can widen the range. It may change its
  // answer during a walk, from true to false.
  virtual bool wants_values() const { return true; }
};

class SheetCells {
 public:
  virtual ~SheetCells() = default;
  // Every cell holding a value, in the file's order. A walk sees the same
  // cells each time; damaged when the sheet's data cannot be read.
  virtual ReadResult<void> walk(CellVisitor& visitor) const = 0;
};

class WorkbookReader {
 public:
  virtual ~WorkbookReader() = default;
  // Every sheet in workbook order, hidden ones and charts included.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The cells of one sheet; damaged when it cannot be read or holds no
  // cells at all (a chart sheet).
  virtual ReadResult<std::unique_ptr<SheetCells>> sheet(std::size_t index) = 0;
};

}  // namespace tessaly
