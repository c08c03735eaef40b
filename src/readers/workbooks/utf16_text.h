#pragma once
// UTF-16 as the binary workbooks store their texts, appended as UTF-8. A
// surrogate without its partner becomes U+FFFD, so the answer stays valid
// UTF-8 whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tessaly {

void append_code_point(std::string& out, char32_t c);

// Code units in the order given.
void append_utf16(std::string& out, std::span<const char16_t> units);

// Little-endian code units, two bytes each (an odd last byte is ignored).
void append_utf16le(std::string& out, std::span<const std::uint8_t> bytes);

// Latin-1: the "compressed" texts of xls, one byte per character.
void append_latin1(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace tessaly
