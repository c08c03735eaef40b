/*
 * Derives names from an imported path: the file name to keep (falling back to "file"), a dotted
 * lower-case suffix, and a title that reads the stem's underscores and hyphens as spaces,
 * collapses blank runs and upper-cases the first character.
 */
#include "documents/names.h"

#include <vector>

#include <fmt/format.h>

#include "core/text.h"

namespace tessaly {

std::string import_file_name(std::string_view path) {
  auto name = last_component(path);
  if (!name || !text::valid_utf8(*name)) return "file";
  return std::string(*name);
}

std::string stored_suffix(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext || !text::valid_utf8(*ext)) return {};
  return "." + text::lower(*ext);
}

std::string title_from_file_name(std::string_view name) {
  std::string_view stem = name;
  if (auto part = last_component(name)) {
    std::size_t dot = part->rfind('.');
    // A leading-dot name such as ".bashrc" keeps itself whole; "report.final.pdf" gives
    // "report.final".
    stem = (dot == std::string_view::npos || dot == 0) ? *part : part->substr(0, dot);
  }
  std::string spaced(stem);
  for (char& c : spaced) {
    if (c == '_' || c == '-') c = ' ';
  }
  // Words are cut at every White_Space character and joined with one space.
  std::string joined;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  std::size_t i = 0;
  while (i < spaced.size()) {
    std::size_t len = 1;
    auto b = static_cast<unsigned char>(spaced[i]);
    // The lead byte gives the UTF-8 sequence length, so multibyte blanks are tested whole.
    if (b >= 0xf0)
      len = 4;
    else if (b >= 0xe0)
      len = 3;
    else if (b >= 0xc0)
      len = 2;
    // Clamped so a truncated sequence at the end never reads past the string.
    len = std::min(len, spaced.size() - i);
    std::string_view ch(spaced.data() + i, len);
    if (text::is_blank(ch))
      flush();
    else
      word += ch;
    i += len;
  }
  flush();
  // For example, "__.txt" leaves no word, so the name comes back unchanged.
  if (joined.empty()) return std::string(name);
  return text::upper_first(joined);
}

}  // namespace tessaly
