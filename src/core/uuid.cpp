/*
 * Tells whether a text is a UUID in one of the usual forms, and reduces any such text to its 32
 * lower-case hexadecimal digits. parses_as_uuid picks the check by length (32, 36, 38 or 45
 * characters), each case ending in all_hex or is_hyphenated_uuid. uuid_digits accepts only what
 * parses_as_uuid accepts.
 */
#include "core/uuid.h"

namespace tessaly {

namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex_digit(text[i])) return false;
  }
  return true;
}

bool parses_as_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return all_hex(text);
    case 36:
      return is_hyphenated_uuid(text);
    case 38:
      return text.front() == '{' && text.back() == '}' && is_hyphenated_uuid(text.substr(1, 36));
    case 45:
      return text.starts_with(kUrnPrefix) && is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
    default:
      return false;
  }
}

std::string uuid_digits(std::string_view text) {
  if (!parses_as_uuid(text)) return {};
  // The prefix must go before the filter below: the d of "uuid" is a hexadecimal digit and would
  // otherwise be kept as a 33rd digit.
  if (text.starts_with(kUrnPrefix)) text.remove_prefix(kUrnPrefix.size());
  std::string digits;
  digits.reserve(32);
  for (char c : text) {
    if (!is_hex_digit(c)) continue;
    digits += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  return digits;
}

}  // namespace tessaly
