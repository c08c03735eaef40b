#pragma once
// Writing results for the front end. Records keep their declared key order
// with every key present (an absent optional as null); generic objects
// (nlohmann::json, std::map) come out with their keys in ascending byte order.
//
// Supported T: std::string, std::string_view, const char*, bool, integers,
// double, std::optional<T> (null), std::vector<T> and std::array<T, N>
// (arrays), std::map<std::string, T> (object in key order), nlohmann::json,
// nlohmann::ordered_json, and records declared with RecordFields.
//
// A record's text past its field's bound is written cut to it
// (core/text_bounds.h), ids and keys excepted: the commands refuse such
// values, but one kept before the bounds, or by another program, would
// otherwise reach the window whole.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/text_bounds.h"

namespace tessaly {

using ordered_json = nlohmann::ordered_json;

// `bound` is the bound of the record field that holds the value, if any.
template <class T>
ordered_json encode_json(const T& value, Bound bound = {});

namespace encode_detail {
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
}  // namespace encode_detail

template <class T>
ordered_json encode_json(const T& value, Bound bound) {
  using namespace encode_detail;
  if constexpr (std::is_same_v<T, ordered_json>) {
    return value;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return ordered_json(value);  // keeps the sorted order of the source
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    auto cut = bound.names_row ? std::nullopt : cut_to_bound(value, bound.most);
    return cut ? std::move(*cut) : std::string(value);
  } else if constexpr (std::is_convertible_v<T, const char*>) {
    return std::string(value);
  } else if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return value;
  } else if constexpr (is_optional<T>::value) {
    return value ? encode_json(*value, bound) : ordered_json(nullptr);
  } else if constexpr (is_sequence<T>::value) {
    ordered_json out = ordered_json::array();
    for (const auto& element : value) out.push_back(encode_json(element));
    return out;
  } else if constexpr (is_string_map<T>::value) {
    ordered_json out = ordered_json::object();
    for (const auto& [key, element] : value) out[key] = encode_json(element);
    return out;
  } else if constexpr (DeclaredRecord<T>) {
    ordered_json out = ordered_json::object();
    std::apply([&](const auto&... f) { ((out[std::string(f.key)] = encode_json(value.*(f.member), f.bound)), ...); },
               RecordFields<T>::fields);
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no JSON encoder for this type: declare RecordFields<T>");
  }
}

// Compact JSON text as the front end receives it. Text that is not valid
// UTF-8 is written with U+FFFD in place of the bad bytes rather than failing.
std::string json_text(const ordered_json& value);
std::string json_text(const nlohmann::json& value);

}  // namespace tessaly
