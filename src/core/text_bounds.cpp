#include "core/text_bounds.h"

#include <fmt/format.h>

namespace tessaly {

Status refuse_if_longer(std::string_view text, std::size_t most, std::string_view what) {
  // Bytes first: no text of more bytes than most * 4 can be short enough,
  // and no text of at most most bytes can be too long.
  if (text.size() <= most) return ok();
  std::size_t chars = 0;
  if (text.size() <= most * 4) {
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars <= most) return ok();
  }
  return fail(fmt::format("{} is too long: it can have at most {} characters.", what, most));
}

Status refuse_if_more(std::size_t count, std::size_t most, std::string_view what) {
  if (count <= most) return ok();
  return fail(fmt::format("{} has too many entries: it can have at most {}.", what, most));
}

}  // namespace tessaly
