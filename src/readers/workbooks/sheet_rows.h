#pragma once
// One sheet's cells turned into the rows of the answer.
//
// The sheet's range spans the rows and columns of the cells that hold a
// value (formatted empty cells do not count, so what a file says of its own
// dimensions is never trusted). Its rows are walked top to bottom, each with
// one text per column of the range from its first column, trailing empty
// texts removed; rows left empty are skipped and not counted.
//
// Limits:
//   - kSheetRowCap non-empty rows per sheet; a sheet with more is cut there
//     (its conversion stops at the first row past the cap);
//   - one answer holds at most kAnswerCells cell texts and kAnswerTextBytes
//     bytes of them, counted by the AnswerBudget workbook_rows makes; the
//     row that would pass either is not kept, its sheet is cut, and the
//     answer ends with that sheet.
// The sheet is walked once: its rows are converted up to the first row past
// the cap, and after that only the places of its cells are looked at (the
// range needs them all). A repeated row (ods) is converted once and copied
// only while it is kept, so a sheet of a million equal rows costs no more
// than the rows kept. Cells out of order (xlsx, xls and xlsb place each
// cell themselves) are gathered in a second walk and sorted by place; of
// two cells in one place the later in the file wins. The gathering keeps
// only places and text sizes, at most twice as many cells as an answer can
// hold (more fail the read as too_large); a third walk fetches the texts the
// answer can still keep.
//
// A text is measured before it is copied, so one that does not fit is never
// copied at all, and a shared text that many cells repeat (Cell::shared) is
// trimmed only once: the cost of a cell does not grow with the size of a
// text it repeats. A sheet cut before its first row is answered without rows
// and marked cut. Damaged or too_large when a walk says so.
#include <cstdint>
#include <string>
#include <vector>

#include "readers/workbooks/workbook_reader.h"

namespace tessaly {

inline constexpr std::size_t kSheetRowCap = 2000;
inline constexpr std::uint64_t kAnswerCells = 4'000'000;
inline constexpr std::uint64_t kAnswerTextBytes = 64ull << 20;

struct AnswerBudget {
  std::uint64_t cells_left = kAnswerCells;
  std::uint64_t text_bytes_left = kAnswerTextBytes;
  bool spent = false;  // a sheet was cut by the budget: the answer ends
};

struct SheetRows {
  std::vector<std::vector<std::string>> rows;
  bool cut = false;
};

// Damaged when the walk finds the sheet's data unreadable; too_large past
// the gathering's limit or a reader's own work budget.
ReadResult<SheetRows> sheet_rows(const SheetCells& cells, AnswerBudget& budget);

}  // namespace tessaly
