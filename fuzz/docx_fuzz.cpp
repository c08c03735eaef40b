// The Word reader over any bytes: every input ends in pages or an error
// text, within the read's limits; a page is never empty.
#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/word/word_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pages = tessaly::docx_pages(std::span(data, size));
  if (pages) {
    for (const auto& page : *pages) {
      if (page.empty()) __builtin_trap();
    }
  }
  return 0;
}
