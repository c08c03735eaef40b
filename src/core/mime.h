#pragma once
// The type of a document's file, found from its name or from its first bytes
// (the kinds in core/file_kinds.h). Both are pure functions; callers try the
// name first and the content second.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

// The path's last component, with empty and "." components ignored; none
// for an empty path, a root or a path ending in "..".
std::optional<std::string_view> last_component(std::string_view path);

// The text after the last "." of the last component, unless that dot starts
// the component ("notes." has the empty extension, ".pdf" none).
std::optional<std::string_view> extension_of(std::string_view path);

// From the extension of the name's last path component, compared without
// regard to case. No mime for a name without an extension, an extension that
// is not valid UTF-8, or one whose kind an import leaves without a type.
std::optional<std::string> mime_from_extension(std::string_view file_name);

// From the magic bytes of PDF, PNG, JPEG, WebP and HEIC content.
std::optional<std::string> sniff_mime(std::span<const std::uint8_t> content);

}  // namespace tessaly
