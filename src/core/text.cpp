/*
 * Implements the text rules on ICU. U8_NEXT and U8_PREV walk UTF-8 and give a negative value for
 * an ill-formed sequence. Each function decides what such a value means: content for trimming, one
 * character for counting, failure for validation, U+FFFD for repair. Case mappings go through
 * icu::UnicodeString with the root locale, so the result never depends on the user's locale.
 */
#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessaly::text {

namespace {

// Byte offsets of the first and one past the last non-space character.
std::pair<std::size_t, std::size_t> content_bounds(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // An ill-formed sequence stops the trim, so broken bytes count as content.
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    // Stepping back with begin as the lower limit keeps the two ends from crossing; an all-space
    // text ends with begin equal to end.
    U8_PREV(p, begin, i, c);
    if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) break;
    end = i;
  }
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string_view trim_view(std::string_view s) {
  auto [b, e] = content_bounds(s);
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

bool is_blank(std::string_view s) {
  auto [b, e] = content_bounds(s);
  return b == e;
}

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale gives the language-neutral full mapping.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
  // An ill-formed first sequence is returned unchanged rather than replaced.
  if (c < 0) return std::string(s);
  icu::UnicodeString first(c);
  first.toUpper(icu::Locale::getRoot());
  // i is the byte offset just past the first character, so the rest is copied byte for byte.
  return to_utf8(first) + std::string(s.substr(static_cast<std::size_t>(i)));
}

std::size_t code_points(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  std::size_t count = 0;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    // Each step consumes one well-formed character or one ill-formed sequence, and both add one to
    // the count.
    U8_NEXT(p, i, n, c);
    ++count;
  }
  return count;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  auto n = static_cast<int32_t>(s.size());
  std::string out;
  out.reserve(s.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Each ill-formed sequence U8_NEXT consumes becomes one U+FFFD; well-formed characters are
    // copied as their original bytes.
    if (c < 0)
      out += "\uFFFD";
    else
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

bool is_word_char(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  // Characters that are neither Alphabetic nor in these three number categories, such as
  // punctuation, symbols and spaces, do not belong to words.
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multibyte UTF-8 sequences are all 0x80 or above, so the character overload leaves
  // them untouched.
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Texts of different lengths compare unequal, since ranges::equal checks both ends.
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace tessaly::text
