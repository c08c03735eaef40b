#pragma once
// Writing a result straight to compact JSON text, without building a JSON
// tree first: the long lists (contacts with their mentions, events, chats,
// opportunities) answer tens of thousands of records. The text is exactly
// json_text(encode_json(value)): records with their keys in field order and
// every key present, an absent optional as null, text that is not valid UTF-8
// written with U+FFFD in place of the bad bytes, a record's text past its
// field's bound cut to it (core/text_bounds.h).
//
// Supported T: std::string, bool, integers, std::optional<T>, std::vector<T>,
// std::array<T, N> and records declared with RecordFields.
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_record.h"
#include "core/json_string.h"
#include "core/text_bounds.h"

namespace tessaly {

// `bound` is the bound of the record field that holds the value, if any.
template <class T>
void append_json(std::string& out, const T& value, Bound bound = {}) {
  if constexpr (std::is_same_v<T, std::string>) {
    auto cut = bound.names_row ? std::nullopt : cut_to_bound(value, bound.most);
    append_json_string(out, cut ? *cut : value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  } else if constexpr (is_optional<T>::value) {
    if (value)
      append_json(out, *value, bound);
    else
      out += "null";
  } else if constexpr (is_sequence<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_json(out, element);
    }
    out += ']';
  } else if constexpr (DeclaredRecord<T>) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          ((out += first ? "\"" : ",\"", first = false, out += f.key,
            out += "\":", append_json(out, value.*(f.member), f.bound)),
           ...);
        },
        RecordFields<T>::fields);
    out += '}';
  } else {
    static_assert(sizeof(T) == 0, "no JSON text writer for this type");
  }
}

template <class T>
std::string json_text_of(const T& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace tessaly
