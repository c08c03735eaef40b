// The xls workbook reader over any bytes, only that kind tried: every input
// ends in sheets or an error text, within the read's limits of memory and
// work (a bomb of a few bytes is a finding).
#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/workbooks/workbook.h"

// libgsf loses a directory entry of a damaged compound file inside
// gsf_infile_msole_new (damaged-directory.xls in the seeds): a leak in the
// system library, not ours to mend. It is left out by the library's name,
// which needs no symbolizer, and its frames are found only by the slow
// unwinder (GLib keeps no frame pointers).
extern "C" const char* __lsan_default_suppressions() { return "leak:libgsf-1.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sheets = tessaly::workbook_rows(std::span(data, size), tessaly::WorkbookKind::xls);
  if (sheets) {
    for (const auto& sheet : *sheets) {
      // A kept sheet has rows, or was cut by the answer's budget before any.
      if (sheet.rows.empty() && !sheet.cut) __builtin_trap();
    }
  }
  return 0;
}
