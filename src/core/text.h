#pragma once
// Unicode rules applied to user texts and to texts read out of files:
// trimming at the White_Space property, full case mappings
// (locale-independent) and the letter-or-number test that cuts search
// queries into words.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::text {

// Removes White_Space characters at both ends; nothing else is normalised.
std::string trim(std::string_view s);

// True when nothing but White_Space is left.
bool is_blank(std::string_view s);

// Full Unicode lower-casing (the sharp s stays, "İ" gives two characters).
std::string lower(std::string_view s);

// The first character upper-cased with the full mapping (ß gives SS), the
// rest unchanged.
std::string upper_first(std::string_view s);

// Number of Unicode scalar values.
std::size_t code_points(std::string_view s);

bool valid_utf8(std::string_view s);

// Every byte sequence that is not valid UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// A letter of any script (Alphabetic) or a number (decimal digit, letter
// number or other number).
bool is_word_char(char32_t c);

}  // namespace tessaly::text
