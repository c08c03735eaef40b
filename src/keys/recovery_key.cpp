#include "keys/recovery_key.h"

#include <openssl/crypto.h>

#include <cstdint>

namespace tessaly {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kGroup = 4;

// The 5-bit value of an upper-case letter or a digit other than 9. The digits
// that base32 leaves out are read as the letters people mistake them for.
int character_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  if (c == '0') return 'O' - 'A';
  if (c == '1') return 'I' - 'A';
  if (c == '8') return 'B' - 'A';
  return -1;
}

}  // namespace

std::string encode_recovery_key(const MasterKey& master) {
  std::string chars;
  chars.reserve(52);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : master) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      chars += kAlphabet[(buffer >> bits) & 0x1f];
    }
  }
  if (bits > 0) chars += kAlphabet[(buffer << (5 - bits)) & 0x1f];

  std::string text;
  text.reserve(chars.size() + chars.size() / kGroup);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (i > 0 && i % kGroup == 0) text += '-';
    text += chars[i];
  }
  OPENSSL_cleanse(chars.data(), chars.size());
  return text;
}

Result<LibraryKeys> parse_recovery_key(std::string_view text) {
  MasterKey master{};
  std::size_t length = 0;
  std::uint32_t buffer = 0;
  int bits = 0;
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so walking
  // bytes and skipping all but ASCII letters and digits skips whole Unicode
  // characters.
  for (char c : text) {
    bool lower = c >= 'a' && c <= 'z';
    bool upper = c >= 'A' && c <= 'Z';
    bool digit = c >= '0' && c <= '9';
    if (!lower && !upper && !digit) continue;
    if (lower) c = static_cast<char>(c - 'a' + 'A');
    if (c == '9') {
      OPENSSL_cleanse(master.data(), master.size());
      return fail("That doesn't look like a recovery key: check it and try again.");
    }
    buffer = (buffer << 5) | static_cast<std::uint32_t>(character_value(c));
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      // Past 32 bytes the length is wrong; only the count goes on.
      if (length < master.size()) master[length] = static_cast<std::uint8_t>(buffer >> bits);
      ++length;
    }
  }
  if (length != master.size()) {
    OPENSSL_cleanse(master.data(), master.size());
    return fail("That recovery key is too short or too long.");
  }
  LibraryKeys keys = derive_library_keys(master);
  OPENSSL_cleanse(master.data(), master.size());
  return keys;
}

}  // namespace tessaly
