#include "ai/mcp_server/masking.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <vector>

namespace tessaly::mcp {

namespace {

constexpr std::string_view kMask = "\u2022";

struct Piece {
  std::size_t start;
  std::size_t length;
  bool letter_or_digit;
};

// Letters and digits of every script by the C library's Unicode tables; when
// those cannot be had, every character outside ASCII counts as one, so that
// nothing is shown that should have been masked. Not text::is_word_char: that
// asks ICU, and tessaly-mcp, a small program AI clients start for each
// session, is kept free of ICU's libraries and data.
bool is_letter_or_digit(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (!unicode) return true;
  return ::iswalnum_l(static_cast<wint_t>(c), unicode) != 0;
}

// The text cut into characters. A byte that starts no valid sequence stands
// alone and is masked like a letter.
std::vector<Piece> characters(std::string_view text) {
  std::vector<Piece> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint8_t lead = p[i];
    std::size_t length = 0;
    if (lead < 0x80)
      length = 1;
    else if (lead >= 0xC2 && lead < 0xE0)
      length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
      length = 3;
    else if (lead >= 0xF0 && lead < 0xF5)
      length = 4;
    char32_t c = lead;
    bool valid = length > 0 && i + length <= text.size();
    if (valid && length > 1) {
      c = lead & (0xFF >> (length + 1));
      for (std::size_t k = 1; k < length; ++k) {
        if ((p[i + k] & 0xC0) != 0x80) valid = false;
        c = (c << 6) | (p[i + k] & 0x3F);
      }
    }
    if (!valid) {
      out.push_back({i, 1, true});
      i += 1;
      continue;
    }
    out.push_back({i, length, is_letter_or_digit(c)});
    i += length;
  }
  return out;
}

}  // namespace

std::string mask_text(std::string_view text) {
  const auto pieces = characters(text);
  std::size_t letters = 0;
  for (const auto& piece : pieces) letters += piece.letter_or_digit ? 1 : 0;
  const std::size_t shown = letters < 8 ? 0 : 4;
  std::size_t masked_left = letters - shown;
  std::string out;
  out.reserve(text.size() * 2);
  for (const auto& piece : pieces) {
    if (piece.letter_or_digit && masked_left > 0) {
      out += kMask;
      --masked_left;
    } else {
      out.append(text.substr(piece.start, piece.length));
    }
  }
  return out;
}

nlohmann::json mask_value(const nlohmann::json& value) {
  if (value.is_null()) return nullptr;
  if (value.is_string()) return mask_text(value.get_ref<const std::string&>());
  return mask_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tessaly::mcp
