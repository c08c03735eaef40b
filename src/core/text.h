#pragma once
// Unicode rules for user texts, in one place for every module: trimming at
// the White_Space property (no-break and ideographic spaces, line and
// paragraph separators as well as ASCII blanks), full case mappings
// (locale-independent), the letter-or-number test that cuts texts into
// words, and UTF-8 checks. Bytes that are not well-formed UTF-8 count as
// content, never as space.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::text {

// Removes White_Space characters at both ends; nothing else is normalised.
std::string trim(std::string_view s);
std::string_view trim_view(std::string_view s);

// True when nothing but White_Space is left.
bool is_blank(std::string_view s);

// Full Unicode lower-casing (the sharp s stays, "İ" gives two characters).
std::string lower(std::string_view s);

// The first character upper-cased with the full mapping (ß gives SS), the
// rest unchanged.
std::string upper_first(std::string_view s);

// Number of Unicode scalar values (an ill-formed byte counts as one).
std::size_t code_points(std::string_view s);

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view s);

// Every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// A letter of any script (Alphabetic) or a number (decimal digit, letter
// number or other number).
bool is_word_char(char32_t c);

// Only the 26 ASCII letters lower-cased; every other byte kept. For names
// the system compares itself (extensions, header names, schemes), never for
// a user's text.
std::string ascii_lower(std::string_view s);
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace tessaly::text
