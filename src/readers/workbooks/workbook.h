#pragma once
// The cell texts of a workbook, sheet by sheet and row by row, for
// read_sheets.
//
// The kind comes from the content, never from a file name, tried in this
// order: xls (an OLE2 compound file), xlsx, xlsb, ods; the first that opens
// wins, and the failures of the others are not reported, unless a kind
// finds its own encrypted (a password protects it): then the answer says so. Every sheet is
// asked for in workbook order, hidden ones included; a sheet that cannot be
// read (damaged, a chart) or keeps no row is left out without a message,
// unless the answer's budget cut it before its first row: it is then kept,
// without rows and marked cut.
// Rows, the row cap and the answer's budget: sheet_rows.h. Limits on the
// file's parts: zip_archive.h and compound_file.h.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly {

struct Sheet {
  std::string name;
  std::vector<std::vector<std::string>> rows;
  bool cut = false;  // the sheet had more non-empty rows than were kept
};

inline constexpr std::string_view kWorkbookNotOpened = "This spreadsheet could not be opened: {}";
inline constexpr std::string_view kUnknownWorkbook = "Cannot detect file format";
inline constexpr std::string_view kWorkbookTooLarge = "the workbook is too large to read";
inline constexpr std::string_view kWorkbookProtected =
    "This spreadsheet is protected by a password, so its cells cannot be read.";

// The kept sheets in workbook order, possibly none. Errors: kWorkbookProtected
// for an encrypted workbook (an xls whose records are encrypted, an xlsx or
// xlsb sealed in an encrypted package or with encrypted ZIP entries, an ods
// whose content is encrypted); kWorkbookNotOpened
// with kUnknownWorkbook when no kind opens the bytes, or with
// kWorkbookTooLarge when a part passes the size limits, wherever that is,
// when a read passes its work budget (sheet_rows.h, ods_reader.h), or when
// memory runs out while reading.
Result<std::vector<Sheet>> workbook_rows(std::span<const std::uint8_t> bytes);

// The same with only one kind tried, for callers that know it (the fuzz
// targets of each kind).
enum class WorkbookKind { xls, xlsx, xlsb, ods };
Result<std::vector<Sheet>> workbook_rows(std::span<const std::uint8_t> bytes, WorkbookKind kind);

}  // namespace tessaly
