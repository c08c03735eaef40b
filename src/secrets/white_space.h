#pragma once
// Trimming of stored secrets. Values arrive pasted from web pages and mails,
// so the Unicode White_Space characters (no-break and ideographic spaces,
// line and paragraph separators) are trimmed as well as ASCII blanks.
#include <string_view>

namespace tessaly {

// The text without leading and trailing Unicode White_Space characters.
// Bytes that are not well-formed UTF-8 count as content, never as space.
std::string_view trim_white_space(std::string_view text);

}  // namespace tessaly
