#include "core/mime.h"

#include <cstring>

#include "core/text.h"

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
  if (!text::valid_utf8(extension)) return std::nullopt;

  // ASCII lower-casing matches exactly what full Unicode lower-casing would:
  // the only non-ASCII character that lower-cases to a lone ASCII letter is the
  // Kelvin sign (to "k"), and no extension in the table has a "k".
  const std::string lower = text::ascii_lower(extension);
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
