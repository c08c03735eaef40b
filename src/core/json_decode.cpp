#include "core/json_decode.h"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace tessaly {
namespace {

// A number as the reader prints it: the shortest digits that read back to
// the same value, in plain decimal from 1e-5 up to below 1e16 (with ".0"
// added to whole numbers), and as digits with an exponent ("1e20", "1.5e-7")
// outside that range.
std::string reader_float(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string sci(buffer, end);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int length = static_cast<int>(digits.size());
  // value = 0.digits * 10^point
  const int point = std::stoi(sci.substr(e + 1)) + 1;
  std::string out;
  if (point >= length && point <= 16) {
    out = digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out = digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return sign + out;
}

// Characters the reader shows as \u{..} escapes: those that combine with
// the one before (accents, variation selectors, joiner parts), and those that
// print nothing visible by themselves (controls, format characters,
// surrogates, private use, unassigned, separators other than the space).
bool shown_escaped(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// A text as the reader quotes it: in double quotes, with quotes, backslashes
// and the common controls escaped by name and other invisible or combining
// characters as \u{hex}. Bytes that are not UTF-8 show as U+FFFD.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case 0:
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else if (shown_escaped(c))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out + "\"";
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return value.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned:
      return fmt::format("integer `{}`", value.get_ref<const nlohmann::json::number_unsigned_t&>());
    case T::number_integer:
      return fmt::format("integer `{}`", value.get_ref<const nlohmann::json::number_integer_t&>());
    case T::number_float:
      return "floating point `" + reader_float(value.get_ref<const nlohmann::json::number_float_t&>()) + "`";
    case T::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      return "null";
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

}  // namespace tessaly
