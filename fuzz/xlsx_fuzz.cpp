// The xlsx workbook reader over any bytes, only that kind tried: every input
// ends in sheets or an error text, within the read's limits of memory and
// work (a bomb of a few bytes is a finding).
#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/workbooks/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sheets = tessaly::workbook_rows(std::span(data, size), tessaly::WorkbookKind::xlsx);
  if (sheets) {
    for (const auto& sheet : *sheets) {
      // A kept sheet has rows, or was cut by the answer's budget before any.
      if (sheet.rows.empty() && !sheet.cut) __builtin_trap();
    }
  }
  return 0;
}
