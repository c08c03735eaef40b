#pragma once
// Reading typed values out of JSON that came from outside. Every mismatch is
// described in the JSON reader's own words ("invalid type: integer `5`,
// expected a string"), which the front end shows and its tests compare.
//
// Never use json::get<T>() on outside values: it converts silently (256 to a
// u8 0, 1.5 to an integer 1). decode_json<T> checks the JSON type and range.
//
// Supported T: std::string, bool, std::int64_t, std::uint8_t, double,
// nlohmann::json (taken as it is), std::optional<T> (null is none),
// std::vector<T> (Bytes is std::vector<std::uint8_t>: integers 0 to 255),
// and every record declared with RecordFields (json_record.h).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/result.h"

namespace tessaly {

// How the reader names a JSON value it did not expect: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_unexpected(const nlohmann::json& value);
// "invalid type: {found}, expected {expected}"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(const nlohmann::json& value, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
// "missing field `{key}`"
std::string missing_field(std::string_view key);

template <class T>
Result<T> decode_json(const nlohmann::json& value);

namespace decode_detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class R>
std::string struct_expectation() {
  return "struct " + std::string(RecordFields<R>::name);
}

template <class Tuple, class F>
void for_each_field(const Tuple& fields, F&& f) {
  std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        (f(index++, field), ...);
      },
      fields);
}

template <class R>
Result<R> decode_record(const nlohmann::json& value) {
  constexpr auto& fields = RecordFields<R>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  R out{};
  std::optional<std::string> error;
  auto take = [&](const auto& f, const nlohmann::json& member) {
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    auto decoded = decode_json<M>(member);
    if (decoded)
      out.*(f.member) = std::move(*decoded);
    else
      error = std::move(decoded.error());
  };

  if (value.is_object()) {
    // Members are read in key order, as the reader does, so of two wrong
    // members the one with the smaller key is reported; missing fields are
    // reported after all present ones were read.
    bool seen[count > 0 ? count : 1] = {};
    for (const auto& [key, member] : value.items()) {
      for_each_field(fields, [&](std::size_t index, const auto& f) {
        if (error || f.key != key) return;
        take(f, member);
        seen[index] = true;
      });
      if (error) return fail(std::move(*error));
    }
    for_each_field(fields, [&](std::size_t index, const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::member_type;
      if (!error && !seen[index] && !f.has_default && !is_optional<M>::value) error = missing_field(f.key);
    });
    if (error) return fail(std::move(*error));
    return out;
  }

  if (value.is_array()) {
    const std::size_t length = value.size();
    for_each_field(fields, [&](std::size_t index, const auto& f) {
      if (error) return;
      if (index < length)
        take(f, value[index]);
      else if (!f.has_default)
        error = invalid_length(index, struct_expectation<R>() + " with " + std::to_string(count) +
                                          (count == 1 ? " element" : " elements"));
    });
    if (error) return fail(std::move(*error));
    if (length > count) return fail(invalid_length(length, "fewer elements in array"));
    return out;
  }

  return fail(invalid_type(value, struct_expectation<R>()));
}

}  // namespace decode_detail

template <class T>
Result<T> decode_json(const nlohmann::json& value) {
  using namespace decode_detail;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
    return value.get_ref<const bool&>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value.is_number_integer() && !value.is_number_unsigned())
      return value.get_ref<const nlohmann::json::number_integer_t&>();
    if (value.is_number_unsigned()) {
      auto u = value.get_ref<const nlohmann::json::number_unsigned_t&>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return fail(invalid_value(value, "i64"));
      return static_cast<std::int64_t>(u);
    }
    return fail(invalid_type(value, "i64"));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (value.is_number_unsigned()) {
      auto u = value.get_ref<const nlohmann::json::number_unsigned_t&>();
      if (u > 255) return fail(invalid_value(value, "u8"));
      return static_cast<std::uint8_t>(u);
    }
    if (value.is_number_integer()) return fail(invalid_value(value, "u8"));
    return fail(invalid_type(value, "u8"));
  } else if constexpr (std::is_same_v<T, double>) {
    if (value.is_number_float()) return value.get_ref<const nlohmann::json::number_float_t&>();
    if (value.is_number_unsigned())
      return static_cast<double>(value.get_ref<const nlohmann::json::number_unsigned_t&>());
    if (value.is_number_integer()) return static_cast<double>(value.get_ref<const nlohmann::json::number_integer_t&>());
    return fail(invalid_type(value, "f64"));
  } else if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = decode_json<typename T::value_type>(value);
    if (!inner) return fail(std::move(inner.error()));
    return T{std::move(*inner)};
  } else if constexpr (is_vector<T>::value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    T out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto decoded = decode_json<typename T::value_type>(element);
      if (!decoded) return fail(std::move(decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  } else if constexpr (DeclaredRecord<T>) {
    return decode_record<T>(value);
  } else {
    static_assert(sizeof(T) == 0, "no JSON decoder for this type: declare RecordFields<T>");
  }
}

}  // namespace tessaly
