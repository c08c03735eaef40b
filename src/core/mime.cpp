#include "core/mime.h"

#include <cstring>

#include "core/file_kinds.h"
#include "core/text.h"

namespace tessaly {

namespace {

bool holds(std::span<const std::uint8_t> bytes, const Magic& magic) {
  return bytes.size() >= magic.at + magic.bytes.size() &&
         std::memcmp(bytes.data() + magic.at, magic.bytes.data(), magic.bytes.size()) == 0;
}

}  // namespace

std::optional<std::string_view> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    if (!part.empty() && part != ".") last = part;
    i = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string_view> extension_of(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string> mime_from_extension(std::string_view file_name) {
  auto extension = extension_of(file_name);
  if (!extension || !text::valid_utf8(*extension)) return std::nullopt;

  // ASCII lower-casing matches exactly what full Unicode lower-casing would:
  // the only non-ASCII character that lower-cases to a lone ASCII letter is the
  // Kelvin sign (to "k"), and no extension whose type an import records has a
  // "k" ("markdown" is read by its extension, which the page lower-cases).
  const std::string lower = text::ascii_lower(*extension);
  for (const auto& kind : kFileKinds)
    if (kind.extension == lower) return kind.recorded ? std::optional<std::string>(kind.mime) : std::nullopt;
  return std::nullopt;
}

std::optional<std::string> sniff_mime(std::span<const std::uint8_t> content) {
  for (const auto& signature : kSignatures) {
    if (content.size() < signature.least) continue;
    bool all = true;
    for (const auto& part : signature.parts)
      if (!part.bytes.empty() && !holds(content, part)) all = false;
    if (all) return std::string(signature.mime);
  }
  return std::nullopt;
}

}  // namespace tessaly
