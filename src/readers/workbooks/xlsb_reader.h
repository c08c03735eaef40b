#pragma once
// Excel binary workbooks (xlsb): an Office Open XML package whose workbook,
// sheets, shared strings and styles are BIFF12 record streams
// (biff12_records.h). Sheets are found through the workbook's relationships
// as in xlsx.
//
// Cells: numbers (real and RK), texts, shared strings, rich texts (their
// runs' formatting ignored), booleans, errors, and formulas with their
// stored result. A number with a date or time format is a date-time. Cells
// before any row header, past the grid, referring to a shared string that
// does not exist, or with an unknown error code damage their sheet, which is
// then left out; a part without sheet data (a chart sheet) has no range.
#include <memory>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

// Damaged when the package holds no xlsb workbook.
ReadResult<std::unique_ptr<WorkbookReader>> open_xlsb(std::shared_ptr<const ZipArchive> archive, InflateBudget& budget);

}  // namespace tessaly
