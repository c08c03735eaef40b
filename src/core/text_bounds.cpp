#include "core/text_bounds.h"

#include <fmt/format.h>

#include "core/text.h"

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

std::optional<std::string> cut_to_bound(std::string_view text, std::size_t most) {
  // Every character has a byte at least, so a text of at most most bytes is
  // within the bound; one of more than 4 * most bytes never is, since no
  // character has more than four and a U+FFFD stands for one byte or more.
  if (most == 0 || text.size() <= most) return std::nullopt;
  const bool past = text.size() > 4 * most;
  std::string_view head = past ? text.substr(0, 4 * most) : text;
  std::string fixed;
  if (!text::valid_utf8(head)) {
    fixed = text::lossy_utf8(head);
    head = fixed;
  }
  // head is well-formed now: a character starts at each byte that does not
  // continue one.
  std::size_t chars = 0;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < head.size() && chars <= most; ++i) {
    if ((static_cast<unsigned char>(head[i]) & 0xC0) == 0x80) continue;
    if (chars == most - 1) keep = i;
    ++chars;
  }
  if (chars <= most && !past) return std::nullopt;
  std::string out(head.substr(0, keep));
  out += kCutMark;
  return out;
}

Status refuse_if_more(std::size_t count, std::size_t most, std::string_view what) {
  if (count <= most) return ok();
  return fail(fmt::format("{} has too many entries: it can have at most {}.", what, most));
}

}  // namespace tessaly
