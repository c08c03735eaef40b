/*
 * Converts UTF-16 code units, given as a span or as little-endian byte pairs, and Latin-1 bytes
 * into UTF-8 appended to the caller's string. Both UTF-16 entry points share append_units, which
 * pairs surrogates through an accessor yielding the i-th unit and hands each code point to
 * append_code_point.
 */
#include "readers/workbooks/utf16_text.h"

namespace tessaly {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

template <class Unit>
void append_units(std::string& out, std::size_t count, Unit unit) {
  for (std::size_t i = 0; i < count; ++i) {
    char16_t u = unit(i);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (high_surrogate(u) && i + 1 < count && low_surrogate(unit(i + 1))) {
      char16_t low = unit(++i);
      append_code_point(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
    } else if (high_surrogate(u) || low_surrogate(u)) {
      append_code_point(out, kReplacement);
    } else {
      append_code_point(out, u);
    }
  }
}

}  // namespace

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_utf16(std::string& out, std::span<const char16_t> units) {
  append_units(out, units.size(), [&](std::size_t i) { return units[i]; });
}

void append_utf16le(std::string& out, std::span<const std::uint8_t> bytes) {
  append_units(out, bytes.size() / 2,
               [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); });
}

void append_latin1(std::string& out, std::span<const std::uint8_t> bytes) {
  // Each byte is its own code point, so 0xE9 becomes the two bytes C3 A9.
  for (std::uint8_t b : bytes) append_code_point(out, b);
}

}  // namespace tessaly
