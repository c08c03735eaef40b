#include "readers/workbooks/workbook.h"

#include <fmt/format.h>

#include <new>
#include <optional>
#include <stdexcept>

#include "readers/workbooks/ods_reader.h"
#include "readers/workbooks/sheet_rows.h"
#include "readers/workbooks/xls_reader.h"
#include "readers/workbooks/xlsb_reader.h"
#include "readers/workbooks/xlsx_reader.h"

namespace tessaly {

namespace {

using Opened = ReadResult<std::unique_ptr<WorkbookReader>>;

using OpenPackage = Opened (*)(std::shared_ptr<const ZipArchive>, InflateBudget&);

Opened open_workbook(std::span<const std::uint8_t> bytes, InflateBudget& budget, std::optional<WorkbookKind> only) {
  // A kind that opens, or that knows the bytes for its own but cannot read
  // them (too large, or protected by a password), ends the search.
  const auto settled = [](const Opened& book) { return book || book.error() != ReadFailure::damaged; };
  if (!only || only == WorkbookKind::xls) {
    if (Opened xls = open_xls(bytes, budget); settled(xls) || only) return xls;
  }
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(ReadFailure::damaged);
  auto shared = std::make_shared<const ZipArchive>(std::move(*archive));
  const std::pair<WorkbookKind, OpenPackage> kinds[] = {
      {WorkbookKind::xlsx, open_xlsx}, {WorkbookKind::xlsb, open_xlsb}, {WorkbookKind::ods, open_ods}};
  for (auto [kind, open] : kinds) {
    if (only && kind != *only) continue;
    if (Opened book = open(shared, budget); settled(book)) return book;
  }
  return std::unexpected(ReadFailure::damaged);
}

std::string not_opened(std::string_view why) { return fmt::format(fmt::runtime(kWorkbookNotOpened), why); }

Result<std::vector<Sheet>> read_workbook(std::span<const std::uint8_t> bytes, std::optional<WorkbookKind> only) {
  InflateBudget inflated;
  auto book = open_workbook(bytes, inflated, only);
  if (!book) {
    if (book.error() == ReadFailure::too_large) return fail(ErrorCode::too_large, not_opened(kWorkbookTooLarge));
    if (book.error() == ReadFailure::password) return fail(std::string(kWorkbookProtected));
    return fail(not_opened(kUnknownWorkbook));
  }
  AnswerBudget answer;
  std::vector<Sheet> sheets;
  const auto& names = (*book)->sheet_names();
  for (std::size_t i = 0; i < names.size() && !answer.spent; ++i) {
    auto cells = (*book)->sheet(i);
    if (!cells) {
      if (cells.error() == ReadFailure::too_large) return fail(ErrorCode::too_large, not_opened(kWorkbookTooLarge));
      continue;
    }
    auto rows = sheet_rows(**cells, answer);
    if (!rows) {
      if (rows.error() == ReadFailure::too_large) return fail(ErrorCode::too_large, not_opened(kWorkbookTooLarge));
      continue;
    }
    // A sheet cut before its first row still says it was cut.
    if (rows->rows.empty() && !rows->cut) continue;
    sheets.push_back(Sheet{names[i], std::move(rows->rows), rows->cut});
  }
  return sheets;
}

// Memory running out on the way is one more sign of a workbook too large to
// read, never the end of the process.
Result<std::vector<Sheet>> guarded_read(std::span<const std::uint8_t> bytes, std::optional<WorkbookKind> only) {
  try {
    return read_workbook(bytes, only);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail(ErrorCode::too_large, not_opened(kWorkbookTooLarge));
}

}  // namespace

Result<std::vector<Sheet>> workbook_rows(std::span<const std::uint8_t> bytes) { return guarded_read(bytes, {}); }

Result<std::vector<Sheet>> workbook_rows(std::span<const std::uint8_t> bytes, WorkbookKind kind) {
  return guarded_read(bytes, kind);
}

}  // namespace tessaly
