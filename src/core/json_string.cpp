/*
 * Writes text as a JSON string literal, passing over bytes that need no escape eight at a time.
 * all_ascii lets pure ASCII skip the UTF-8 check, and next_escaped finds each byte needing an
 * escape, so append_json_string copies the stretches between them whole.
 */
#include "core/json_string.h"

#include <cstdint>
#include <cstring>

#include "core/text.h"

namespace tessaly {

namespace {

// Eight bytes at a time: page texts run to megabytes, and most of their
// bytes need nothing.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// memcpy reads eight bytes at any alignment without breaking aliasing rules; callers only call it
// with at least eight bytes left.
std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero when some byte of w is below n (n at most 128).
constexpr std::uint64_t any_below(std::uint64_t w, std::uint8_t n) { return (w - kOnes * n) & ~w & kHighBits; }

// XOR turns each byte equal to b into zero, and a zero byte is the only one below 1.
constexpr std::uint64_t any_equal(std::uint64_t w, std::uint8_t b) { return any_below(w ^ (kOnes * b), 1); }

bool all_ascii(std::string_view s) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) high |= word_at(s.data() + i) & kHighBits;
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]) & 0x80;
  return high == 0;
}

bool escaped(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// The first byte from i on that is written escaped, or the end.
std::size_t next_escaped(std::string_view s, std::size_t i) {
  // A word ends this scan only if it may hold an escaped byte; the byte loop below then finds
  // which one, and also covers the last fewer than eight bytes.
  for (; i + 8 <= s.size(); i += 8) {
    const std::uint64_t w = word_at(s.data() + i);
    if (any_below(w, 0x20) | any_equal(w, '"') | any_equal(w, '\\')) break;
  }
  for (; i < s.size(); ++i) {
    if (escaped(static_cast<unsigned char>(s[i]))) return i;
  }
  return s.size();
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  std::string fixed;
  // fixed owns the repaired copy so that text, a view, stays valid after this block.
  if (!all_ascii(text) && !text::valid_utf8(text)) {
    fixed = text::lossy_utf8(text);
    text = fixed;
  }
  out += '"';
  std::size_t run = 0;
  // run is where the current unescaped stretch starts. For a"b the first escape is at 1, so "a" is
  // copied, run becomes 2 and \" is written; the search from 2 ends at 3, and the final append
  // writes "b".
  for (std::size_t i = next_escaped(text, 0); i < text.size(); i = next_escaped(text, run)) {
    out.append(text.data() + run, i - run);
    run = i + 1;
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        constexpr char kDigits[] = "0123456789abcdef";
        const char escape[] = {'\\', 'u', '0', '0', kDigits[c >> 4], kDigits[c & 15]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace tessaly
