#pragma once
// One declaration of a record's fields serves both directions: decoding an
// argument (from an object, or from an array in field order) and encoding a
// result (an object with the keys in field order, every key present).
//
//   struct Paper { std::string id; std::string name; std::optional<std::string> document_id; };
//
//   namespace tessaly {
//   template <>
//   struct RecordFields<Paper> {
//     static constexpr std::string_view name = "Paper";
//     static constexpr auto fields = std::tuple(field("id", &Paper::id), field("name", &Paper::name),
//                                               field("documentId", &Paper::document_id));
//   };
//   }  // namespace tessaly
//
// Specialise RecordFields in the header that declares the struct, never in a
// .cpp: every reader of the record then finds its JSON shape beside it, and
// no two files can declare two shapes for one record.
//
// A std::optional member may be missing or null in an object; given as an
// array, only fields declared with field_with_default may be left off the end
// (they keep the value the record's default constructor gives them).
//
// A field may carry a bound (core/text_bounds.h): at most so many characters
// of a text, or entries of a list. The bound is checked once the whole
// argument is decoded (core/json_bounds.h), and a text past it is written
// cut to it, unless the bound is an id's or a key's (row_name):
//
//   field("address", &Found::address, Bound{bound::kAddress, "A contact's address"})
//   field("id", &Contact::id, row_name(bound::kId, "A contact id"))
#include <array>
#include <concepts>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/text_bounds.h"

namespace tessaly {

template <class T>
struct RecordFields;  // specialised once per record type

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool has_default;
  Bound bound{};
  using record_type = R;
  using member_type = M;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Bound bound = {}) {
  return {key, member, false, bound};
}

// Missing keys (or values left off an array's end) keep the default member value.
template <class R, class M>
constexpr Field<R, M> field_with_default(std::string_view key, M R::*member, Bound bound = {}) {
  return {key, member, true, bound};
}

// The shapes a field can have besides a record or a scalar, shared by the
// decoder and both writers.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_sequence : std::false_type {};
template <class T, class A>
struct is_sequence<std::vector<T, A>> : std::true_type {};
template <class T, std::size_t N>
struct is_sequence<std::array<T, N>> : std::true_type {};

template <class T>
concept DeclaredRecord = requires {
  { RecordFields<T>::name } -> std::convertible_to<std::string_view>;
  RecordFields<T>::fields;
};

}  // namespace tessaly
