#include "core/mime.h"

#include <cstring>

namespace tessaly {

namespace {

struct ExtensionMime {
  std::string_view extension;
  std::string_view mime;
};

constexpr ExtensionMime kByExtension[] = {
    {"md", "text/markdown"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"heic", "image/heic"},
    {"webp", "image/webp"},
    {"txt", "text/plain"},
    {"eml", "message/rfc822"},
    {"csv", "text/csv"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xls", "application/vnd.ms-excel"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
};

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t more;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xc2 && b <= 0xdf) {
      more = 1, cp = b & 0x1f;
    } else if (b >= 0xe0 && b <= 0xef) {
      more = 2, cp = b & 0x0f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      more = 3, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += more + 1;
  }
  return true;
}

// The last component of a path: trailing separators and "." components do not
// count.
std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != ".") return last;
    path.remove_suffix(last.size());
  }
  return {};
}

bool starts(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<std::string> mime_from_extension(std::string_view file_name) {
  std::string_view name = last_component(file_name);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (!valid_utf8(extension)) return std::nullopt;

  // ASCII lower-casing matches exactly what full Unicode lower-casing would:
  // the only non-ASCII character that lower-cases to a lone ASCII letter is the
  // Kelvin sign (to "k"), and no extension in the table has a "k".
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& entry : kByExtension)
    if (entry.extension == lower) return std::string(entry.mime);
  return std::nullopt;
}

std::optional<std::string> sniff_mime(std::span<const std::uint8_t> content) {
  const std::size_t n = content.size();
  if (n < 3) return std::nullopt;
  if (starts(content, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (n == 3) return std::nullopt;
  if (starts(content, 0, "%PDF")) return "application/pdf";
  if (starts(content, 0, "\x89PNG")) return "image/png";
  // The container checks read twelve bytes yet ask for thirteen, as the types
  // already stored in libraries were found that way.
  if (n <= 12) return std::nullopt;
  if (starts(content, 0, "RIFF") && starts(content, 8, "WEBP")) return "image/webp";
  if (starts(content, 4, "ftyp") &&
      (starts(content, 8, "mif1") || starts(content, 8, "heic") || starts(content, 8, "heix")))
    return "image/heic";
  return std::nullopt;
}

}  // namespace tessaly
