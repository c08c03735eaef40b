/*
 * Turns a JSON value that failed to decode into the wording of the decode error messages.
 * describe_unexpected names the value's kind and, for a scalar, its text, using plain_decimal for
 * floats and quoted for strings. invalid_type, invalid_value, invalid_length and missing_field
 * each wrap that wording, or a length or key, in one fixed sentence.
 */
#include "commands/json_decode.h"

#include <charconv>
#include <fmt/format.h>

namespace tessaly {
namespace {

// A number as the reader prints it: the shortest text that reads back to the
// same value, in plain decimal notation (never an exponent), with ".0" added
// when it would otherwise look like an integer.
std::string plain_decimal(double value) {
  char buffer[64];
  // Shortest scientific form first, e.g. 1234.5 gives "1.2345e+03" and 100 gives "1e+02"; the
  // decimal text is rebuilt from its digits and exponent.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string sci(buffer, end);
  bool negative = false;
  // The sign is taken off so that only digits and the point reach the mantissa, and it is put back
  // on at the end.
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  // The exponent text carries its sign, e.g. "+03" or "-05"; stoi reads both.
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // digits = d0 d1 d2 ..., value = 0.d0d1d2... * 10^(exponent + 1)
  const int point = exponent + 1;
  std::string out;
  // Value below 1, e.g. 0.001: digits "1", point -2, so two zeros follow "0." and the text is
  // "0.001".
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // Point inside the digits, e.g. 1234.5: digits "12345", point 4, split as "1234" and "5".
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

// A text as the reader quotes it: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

// Signed and unsigned integers print alike as "integer", and arrays and objects name only their
// kind, never their content.
std::string describe_unexpected(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null: return "null";
    case T::boolean: return value.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
    case T::number_unsigned:
      return fmt::format("integer `{}`", value.get_ref<const nlohmann::json::number_unsigned_t&>());
    case T::number_integer:
      return fmt::format("integer `{}`", value.get_ref<const nlohmann::json::number_integer_t&>());
    case T::number_float:
      return "floating point `" + plain_decimal(value.get_ref<const nlohmann::json::number_float_t&>()) + "`";
    case T::string: return "string " + quoted(value.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: return "null";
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
