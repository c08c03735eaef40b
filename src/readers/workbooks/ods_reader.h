#pragma once
// OpenDocument spreadsheets (ods): the tables of "content.xml".
//
// Cells: floats, percentages and currencies are numbers (office:value);
// dates and times are the ISO text the file holds (office:date-value,
// office:time-value); booleans are booleans; a text cell is its paragraphs
// joined by "\n", with text:s spaces, text:tab tabs and text:line-break line
// ends, annotations left out. Covered cells of merged areas keep their
// places. Rows inside row groups and header rows count in order.
//
// Repeats are never expanded ahead of use: an empty cell or row repeated a
// million times only moves the position on, and a repeated cell with a value
// reaches sheet_rows as one cell with its repeat counts. A cell with a value
// beyond 1,048,576 rows or 16,384 columns damages its sheet, which is then
// left out. Elements nest at most kMaxOdsNesting deep (row groups, spans).
//
// A text cell's text is made only when its value is wanted (a walk for
// places only asks whether there is one), and one read makes at most
// kMaxOdsTextPerCall bytes of cell texts: a text:s element of a few bytes
// can stand for millions of spaces. Past that the walk fails as too_large.
#include <cstdint>
#include <memory>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

inline constexpr int kMaxOdsNesting = 64;
inline constexpr std::uint64_t kMaxOdsTextPerCall = 256ull << 20;

// Damaged when the package holds no OpenDocument spreadsheet.
ReadResult<std::unique_ptr<WorkbookReader>> open_ods(std::shared_ptr<const ZipArchive> archive, InflateBudget& budget);

}  // namespace tessaly
