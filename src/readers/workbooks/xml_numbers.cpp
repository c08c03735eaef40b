/*
 * Parses numbers from XML text. whole_number takes unsigned decimal digits only. real_number trims
 * XML white space and tries whole_number for short integers; otherwise it uses std::from_chars,
 * which must consume the whole trimmed text.
 */
#include "readers/workbooks/xml_numbers.h"

#include <charconv>

namespace tessaly {

namespace {

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view xml_trimmed(std::string_view text) {
  while (!text.empty() && xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && xml_space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  // Nineteen digits stay below 2^64, so the sum cannot overflow; no white space or sign is
  // allowed.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::optional<double> real_number(std::string_view text) {
  text = xml_trimmed(text);
  // Whole numbers of up to 15 digits, the most common values, are exact as
  // doubles and need no general parse.
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  // Fifteen digits stay below 2^53, within which a double holds every integer exactly; "-0" gives
  // negative zero.
  if (!digits.empty() && digits.size() <= 15) {
    if (auto whole = whole_number(digits)) return negative ? -static_cast<double>(*whole) : static_cast<double>(*whole);
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text after trimming is refused, as is trailing text such as "1.5x".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tessaly
