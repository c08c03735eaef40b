/*
 * Opens a workbook by trying each format reader in turn, then gathers each sheet's rows under one
 * answer budget. The xls reader gets the raw bytes first. Only when that fails do the ZIP-based
 * readers try, in order, over one shared archive.
 */
#include "readers/workbook.h"

#include <fmt/format.h>

#include "readers/ods_reader.h"
#include "readers/sheet_rows.h"
#include "readers/xls_reader.h"
#include "readers/xlsb_reader.h"
#include "readers/xlsx_reader.h"

namespace tessaly {

namespace {

using Opened = ReadResult<std::unique_ptr<WorkbookReader>>;

Opened open_workbook(std::span<const std::uint8_t> bytes, InflateBudget& budget) {
  // A too_large answer ends the search at once. Any other failure lets the next format try.
  if (Opened xls = open_xls(bytes, budget); xls || xls.error() == ReadFailure::too_large) return xls;
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(ReadFailure::damaged);
  auto shared = std::make_shared<const ZipArchive>(std::move(*archive));
  for (auto open : {open_xlsx, open_xlsb, open_ods}) {
    if (Opened book = open(shared, budget); book || book.error() == ReadFailure::too_large) return book;
  }
  return std::unexpected(ReadFailure::damaged);
}

std::string not_opened(std::string_view why) { return fmt::format(fmt::runtime(kWorkbookNotOpened), why); }

}  // namespace

Result<std::vector<Sheet>> workbook_rows(std::span<const std::uint8_t> bytes) {
  InflateBudget inflated;
  auto book = open_workbook(bytes, inflated);
  if (!book) {
    return fail(not_opened(book.error() == ReadFailure::too_large ? kWorkbookTooLarge : kUnknownWorkbook));
  }
  AnswerBudget answer;
  std::vector<Sheet> sheets;
  const auto& names = (*book)->sheet_names();
  // Sheets stop being read once the answer budget is spent.
  for (std::size_t i = 0; i < names.size() && !answer.spent; ++i) {
    auto cells = (*book)->sheet(i);
    if (!cells) {
      // A too_large sheet fails the whole workbook. Other unreadable sheets, and sheets with no
      // rows, are skipped.
      if (cells.error() == ReadFailure::too_large) return fail(not_opened(kWorkbookTooLarge));
      continue;
    }
    auto rows = sheet_rows(**cells, answer);
    if (!rows || rows->rows.empty()) continue;
    sheets.push_back(Sheet{names[i], std::move(rows->rows), rows->cut});
  }
  return sheets;
}

}  // namespace tessaly
