#pragma once
// The JSON shape of a C++ value, spelled as a TypeScript type: what the
// page's generated types (web/src/api/generated.ts) are made of. It follows
// the encoder (core/json_encode.h) for what is written and the decoder
// (core/json_decode.h) for what is read, so the page's types cannot drift
// from what the native side sends and takes.
//
// A record is spelled by its declared name; its keys are kept in the book as
// the record is met. A record is spelled once for each direction it crosses:
// as written (every key present, an absent optional as null) under its name,
// and as read (an optional or defaulted field may be left out) under its name
// with "Input" after it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace tessaly {

enum class ShapeSide { written, read };

struct ShapeKey {
  std::string key;
  std::string type;
  bool may_be_left_out = false;
};

// The records met while spelling shapes, by the name they are spelled with.
struct ShapeBook {
  std::map<std::string, std::vector<ShapeKey>, std::less<>> records;
};

template <class T>
std::string json_shape(ShapeBook& book, ShapeSide side);

namespace shape_detail {

template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {
  using element = T;
  static constexpr std::size_t size = N;
};

// A union as an element of a list needs its parentheses.
inline std::string element(std::string type) { return type.find(" | ") == std::string::npos ? type : "(" + type + ")"; }

template <class M>
ShapeKey key_shape(std::string_view key, bool has_default, ShapeBook& book, ShapeSide side) {
  ShapeKey out{std::string(key), json_shape<M>(book, side), false};
  if (side == ShapeSide::read) out.may_be_left_out = has_default || is_optional<M>::value;
  return out;
}

}  // namespace shape_detail

template <class T>
std::string json_shape(ShapeBook& book, ShapeSide side) {
  using namespace shape_detail;
  if constexpr (std::is_same_v<T, nlohmann::json> || std::is_same_v<T, nlohmann::ordered_json>) {
    return "unknown";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                       std::is_convertible_v<T, const char*>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (is_optional<T>::value) {
    return json_shape<typename T::value_type>(book, side) + " | null";
  } else if constexpr (is_std_array<T>::value) {
    // A fixed number of values: a tuple.
    std::string one = json_shape<typename is_std_array<T>::element>(book, side);
    std::string out = "[";
    for (std::size_t i = 0; i < is_std_array<T>::size; ++i) out += (i ? ", " : "") + one;
    return out + "]";
  } else if constexpr (is_sequence<T>::value) {
    return element(json_shape<typename T::value_type>(book, side)) + "[]";
  } else if constexpr (is_string_map<T>::value) {
    return "Record<string, " + json_shape<typename T::mapped_type>(book, side) + ">";
  } else if constexpr (DeclaredRecord<T>) {
    std::string name(RecordFields<T>::name);
    if (side == ShapeSide::read) name += "Input";
    if (!book.records.contains(name)) {
      book.records[name];  // a record that holds itself is spelled once
      std::vector<ShapeKey> keys;
      std::apply(
          [&](const auto&... f) {
            (keys.push_back(
                 key_shape<typename std::remove_cvref_t<decltype(f)>::member_type>(f.key, f.has_default, book, side)),
             ...);
          },
          RecordFields<T>::fields);
      book.records[name] = std::move(keys);
    }
    return name;
  } else {
    static_assert(sizeof(T) == 0, "no JSON shape for this type: declare RecordFields<T>");
  }
}

}  // namespace tessaly
