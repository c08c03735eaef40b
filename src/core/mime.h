#pragma once
// The type of a document's file, found from its name or from its first bytes.
// Both are pure functions; callers try the name first and the content second.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

// From the extension of the name's last path component (the text after its
// last ".", unless that dot starts the component), compared without regard to
// case. No mime for a name without an extension, an extension that is not
// valid UTF-8, or one not in the table.
std::optional<std::string> mime_from_extension(std::string_view file_name);

// From the magic bytes of PDF, PNG, JPEG, WebP and HEIC content.
std::optional<std::string> sniff_mime(std::span<const std::uint8_t> content);

}  // namespace tessaly
