#pragma once
// Office Open XML workbooks (xlsx): the workbook part named by the package's
// officeDocument relationship, its sheets, shared strings and cell styles.
//
// Cells: a formula gives its stored result (nothing is evaluated, and one
// without a stored result is empty); a number with a date or time format is
// a date-time; "d" cells are ISO text; errors keep their text. A row or cell
// without its "r" reference follows the one before it; a cell's own
// reference places it. Cells outside 1,048,576 rows and 16,384 columns, a
// number that does not parse or a shared string that does not exist damage
// their sheet, which is then left out; so does a sheet whose relationship is
// missing, external or names no part.
#include <memory>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

// Damaged when the package holds no xlsx workbook.
ReadResult<std::unique_ptr<WorkbookReader>> open_xlsx(std::shared_ptr<const ZipArchive> archive, InflateBudget& budget);

}  // namespace tessaly
