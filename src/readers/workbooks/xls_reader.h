#pragma once
// Excel 97-2003 workbooks (xls, BIFF8 in an OLE2 compound file), read record
// by record.
//
// Cells: numbers (NUMBER, RK, MULRK), shared strings and texts, booleans and
// errors (BOOLERR), and formulas with their stored result (a number, a
// boolean, an error, or the text of the STRING record after it). A number
// with a date or time format is a date-time; the workbook's 1904 flag
// (DATEMODE) is kept. An encrypted workbook (FILEPASS) and older BIFF
// versions do not open. A cell past 256 columns, a shared string that does
// not exist, an unknown error code or a sheet whose records end early damage
// the sheet, which is then left out.
#include <cstdint>
#include <memory>
#include <span>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

// Damaged when the bytes hold no BIFF8 workbook.
ReadResult<std::unique_ptr<WorkbookReader>> open_xls(std::span<const std::uint8_t> bytes, InflateBudget& budget);

}  // namespace tessaly
