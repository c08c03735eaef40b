#pragma once
// The bounds of a value decoded from outside (core/text_bounds.h): the
// value's own bound, as its argument declares it, and the bounds of the
// fields of every record inside it (core/json_record.h).
//
// A bound counts the characters of a text (std::string, or one held in a
// std::optional) and the entries of a list (std::vector); the entries of a
// list of texts are not bounded one by one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/result.h"
#include "core/text_bounds.h"

namespace tessaly {

// What longest_text answers for a value that may hold a text of any length.
inline constexpr std::size_t kNoBound = SIZE_MAX;

// The first refusal of the value's bounds, in field order, else ok.
template <class T>
Status check_bounds(const T& value, Bound own = {}) {
  if constexpr (std::is_same_v<T, std::string>) {
    return own.most ? refuse_if_longer(value, own.most, own.what) : ok();
  } else if constexpr (is_optional<T>::value) {
    return value ? check_bounds(*value, own) : ok();
  } else if constexpr (is_sequence<T>::value) {
    if (own.most)
      if (auto r = refuse_if_more(value.size(), own.most, own.what); !r) return r;
    if constexpr (DeclaredRecord<typename T::value_type>) {
      for (const auto& element : value)
        if (auto r = check_bounds(element); !r) return r;
    }
    return ok();
  } else if constexpr (DeclaredRecord<T>) {
    Status out = ok();
    std::apply([&](const auto&... f) { ((out = out ? check_bounds(value.*(f.member), f.bound) : out), ...); },
               RecordFields<T>::fields);
    return out;
  } else {
    return ok();
  }
}

// The most characters any one text of a T within its bounds can have: 0
// when a T holds no text, kNoBound when some text in it has no bound.
template <class T>
constexpr std::size_t longest_text(Bound own = {}) {
  if constexpr (std::is_same_v<T, std::string>) {
    return own.most ? own.most : kNoBound;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return 0;
  } else if constexpr (is_optional<T>::value) {
    return longest_text<typename T::value_type>(own);
  } else if constexpr (is_sequence<T>::value) {
    // A list's bound counts its entries, not their characters.
    return longest_text<typename T::value_type>();
  } else if constexpr (DeclaredRecord<T>) {
    std::size_t most = 0;
    std::apply(
        [&](const auto&... f) {
          ((most = std::max(most, longest_text<typename std::remove_cvref_t<decltype(f)>::member_type>(f.bound))), ...);
        },
        RecordFields<T>::fields);
    return most;
  } else {
    // Any JSON, or a type this header does not know.
    return kNoBound;
  }
}

}  // namespace tessaly
