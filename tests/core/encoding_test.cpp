/*
 * Checks that base64 and hex encoding survive a round trip through Bytes, and that malformed text
 * is refused as a whole (the result tests false).
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Base64, RoundTripAndRefusals) {
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto encoded = encode_base64(to_bytes(text));
    auto decoded = decode_base64(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(to_text(*decoded), text);
  }
  EXPECT_EQ(encode_base64(to_bytes("foobar")), "Zm9vYmFy");
  // These are refused: a length that is not a multiple of four, a stray character, too much
  // padding, data after padding, and a space.
  for (const char* bad : {"Zm9", "Zm9v!A==", "Z===", "Zg=a", "Zg==Zg==", "Zm 9"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST(Hex, RoundTripAndRefusals) {
  const Bytes bytes{0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "007fabff");
  // Hex is decoded in either case but written in lower case.
  EXPECT_EQ(from_hex("007FabFF"), bytes);
  for (const char* bad : {"0", "0g", "zz", "abc"}) EXPECT_FALSE(from_hex(bad)) << bad;
}

}  // namespace
}  // namespace tessaly
