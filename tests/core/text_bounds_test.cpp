// A kept text past its bound, as a list writes it: cut to one character less
// than the bound and "…", counted as the page counts the written text, and
// taken back unchanged by a command bounded the same way.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text.h"
#include "core/text_bounds.h"

namespace tessaly {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CutToBound, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t most;
    std::optional<std::string> cut;  // nothing: written whole
  };
  const std::string e = "\u00e9";         // two bytes
  const std::string face = "\U0001F600";  // four bytes
  const Case cases[] = {
      {"at the bound", "abc", 3, std::nullopt},
      {"one past", "abcd", 3, "ab\u2026"},
      {"a bound of one", "ab", 1, "\u2026"},
      {"more bytes than the bound, not more characters", repeat(e, 3), 3, std::nullopt},
      {"two-byte characters", repeat(e, 4), 3, repeat(e, 2) + "\u2026"},
      {"four bytes a character, exactly the bound", repeat(face, 4), 4, std::nullopt},
      {"four bytes a character", repeat(face, 5), 4, repeat(face, 3) + "\u2026"},
      {"the read stops inside a character", "a" + repeat(face, 4), 3, "a" + face + "\u2026"},
      // Each bad byte is written as U+FFFD, one character the page counts:
      // bytes that continue no character count too.
      {"bad bytes within the bound", "\xff\xff\xff", 3, std::nullopt},
      {"bad bytes", "\xff\xff\xff\xff", 3, "\uFFFD\uFFFD\u2026"},
      {"stray continuation bytes", "a\x80\x80\x80", 3, "a\uFFFD\u2026"},
      {"a bad byte among good ones", "ab\xff" + repeat(e, 5), 4, "ab\uFFFD\u2026"},
      {"megabytes", repeat("Flat 4, 12 Mill Lane ", 500'000), bound::kAddress,
       repeat("Flat 4, 12 Mill Lane ", 500'000).substr(0, bound::kAddress - 1) + "\u2026"},
  };
  for (const auto& c : cases) {
    const auto cut = cut_to_bound(c.text, c.most);
    EXPECT_EQ(cut, c.cut) << c.name;
    if (!cut) continue;
    EXPECT_TRUE(text::valid_utf8(*cut)) << c.name;
    EXPECT_EQ(text::code_points(*cut), c.most) << c.name;
    EXPECT_TRUE(refuse_if_longer(*cut, c.most, "It").has_value()) << c.name << ": sent back, it is taken";
    EXPECT_EQ(cut_to_bound(*cut, c.most), std::nullopt) << c.name << ": cut once";
  }
  EXPECT_EQ(cut_to_bound(repeat("x", 50), 0), std::nullopt) << "a bound of 0 is no bound";
}

}  // namespace
}  // namespace tessaly
