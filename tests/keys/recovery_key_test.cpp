/*
 * Tests the text form of a recovery key. encode_recovery_key writes a master key as unpadded
 * base32 in dash-joined groups of four, and parse_recovery_key reads such text back into the
 * master key and its derived keys, or returns one of two messages. The cases cover fixed and
 * random keys, the loose spellings a person may type, the single bit held by the last character,
 * and which refusal wins when both apply.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/random.h"
#include "keys/recovery_key.h"

namespace tessaly {
namespace {

// This message wins over a wrong length, as the doubled text led by 9 below shows.
constexpr const char* kNotAKey = "That doesn't look like a recovery key: check it and try again.";
// Given when the letters and digits read are not exactly 52.
constexpr const char* kWrongLength = "That recovery key is too short or too long.";

// The bytes run 0, 1, 2 and so on; the last byte, 31, is odd, so the text ends in Q rather than A.
MasterKey counting_key() {
  MasterKey m;
  std::iota(m.begin(), m.end(), 0);
  return m;
}

// RFC 4648 base32 of the key with its four "=" dropped, in groups of four.
constexpr const char* kCountingText = "AAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ";

// A 256-bit key fills 51 characters of five bits plus one bit, so the text is 52 characters in 13
// groups. All ones gives 7 (31) in each full character and Q (16) for the lone top bit.
TEST(RecoveryKey, EncodesAsGroupedBase32) {
  struct Case {
    MasterKey master;
    const char* text;
  } cases[] = {
      {counting_key(), kCountingText},
      {MasterKey{}, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA"},
      {[] {
         MasterKey m;
         m.fill(0xff);
         return m;
       }(),
       "7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-7777-777Q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_recovery_key(c.master), c.text);
    auto keys = parse_recovery_key(c.text);
    ASSERT_TRUE(keys.has_value()) << keys.error();
    EXPECT_EQ(keys->master, c.master);
  }
}

TEST(RecoveryKey, RandomKeysRoundTrip) {
  for (int i = 0; i < 50; ++i) {
    MasterKey master;
    fill_random(master);
    std::string text = encode_recovery_key(master);
    ASSERT_EQ(text.size(), 64u);
    // The last character holds only the key's final bit, as its top bit with the rest zero, so it
    // is A (0) or Q (16).
    EXPECT_TRUE(text.back() == 'A' || text.back() == 'Q') << text;
    auto keys = parse_recovery_key(text);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->master, master);
    // The parse also carries the derived keys, which must equal what derive_library_keys gives for
    // the same master.
    EXPECT_EQ(keys->database_key, derive_library_keys(master).database_key);
  }
}

std::string with_digits_for_look_alikes(std::string text) {
  std::replace(text.begin(), text.end(), 'O', '0');
  std::replace(text.begin(), text.end(), 'I', '1');
  std::replace(text.begin(), text.end(), 'B', '8');
  return text;
}

std::string lower(std::string text) {
  // std::tolower needs a value representable as unsigned char, and a char above 0x7F may be
  // negative, so it is cast first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string ungrouped(std::string text) {
  std::erase(text, '-');
  return text;
}

TEST(RecoveryKey, ReadsWhatPeopleType) {
  std::string plain = ungrouped(kCountingText);
  std::string spaced = kCountingText;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string look_alikes = with_digits_for_look_alikes(kCountingText);
  ASSERT_NE(look_alikes.find('0'), std::string::npos);
  ASSERT_NE(look_alikes.find('1'), std::string::npos);
  ASSERT_NE(look_alikes.find('8'), std::string::npos);

  const std::string accepted[] = {
      lower(kCountingText),
      spaced,
      plain,
      "  \t" + std::string(kCountingText) + "\n",
      "AAAQ.EAYE,AUDA/OCAJ_BIFQ:YDIO;B4IB(CEQT)CQKR*MFYY'DENB\"WHA5!DYPQ",
      // Letters and digits outside ASCII are skipped, not read.
      "ÄAAAQ-EAYE-AUDA-OCAJ-BIFQ-YDIO-B4IB-CEQT-CQKR-MFYY-DENB-WHA5-DYPQ-é٣Ａ",
      look_alikes,
      lower(look_alikes),
      // Only the top bit of the last character counts.
      plain.substr(0, 51) + "Z",
      plain.substr(0, 51) + "x",
  };
  for (const auto& text : accepted) {
    auto keys = parse_recovery_key(text);
    ASSERT_TRUE(keys.has_value()) << text << ": " << keys.error();
    EXPECT_EQ(keys->master, counting_key()) << text;
  }
}

TEST(RecoveryKey, LastCharacterCarriesTheLastBit) {
  std::string plain = ungrouped(kCountingText);
  MasterKey even = counting_key();
  // Clearing the low bit of byte 31 gives the key that any last character with a zero top bit must
  // decode to: A (0), P (15), p and E (4) all qualify.
  even[31] &= 0xfe;
  for (const char* last : {"A", "P", "p", "E"}) {
    auto keys = parse_recovery_key(plain.substr(0, 51) + last);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->master, even) << last;
  }
}

TEST(RecoveryKey, RefusesWhatIsNotAKey) {
  std::string plain = ungrouped(kCountingText);
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", kWrongLength},
      {"----  ", kWrongLength},
      {plain.substr(0, 51), kWrongLength},
      {plain + "A", kWrongLength},
      {plain + plain, kWrongLength},
      {std::string(kCountingText) + "-9", kNotAKey},
      {"9", kNotAKey},
      {plain.substr(0, 10) + "9" + plain.substr(10, 41), kNotAKey},
      {"9" + plain + plain, kNotAKey},
  };
  // Separators alone count as an empty key, and 51 or 53 characters are refused as lengths. A 9
  // anywhere is refused as not a key.
  for (const auto& c : cases) {
    auto keys = parse_recovery_key(c.text);
    ASSERT_FALSE(keys.has_value()) << c.text;
    EXPECT_EQ(keys.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tessaly
