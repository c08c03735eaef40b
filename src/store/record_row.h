#pragma once
// A record declared with RecordFields (core/json_record.h) read from a query
// row whose select list holds its fields in declared order, or written as
// JSON text straight from such a row, without a record built per row: a list
// of tens of thousands answers without holding it twice.
//
// The row's text is exactly json_text_of (core/json_text_writer.h) of the
// record read from the same row: the same keys in field order, a NULL
// optional as null, a text past its field's bound cut to it. A cell of the
// wrong type fails in the strict reader's words (store/columns.h), whichever
// way the row is read; the text then holds part of the object.
//
// A field is a text (std::string), an integer (std::int64_t), either of them
// optional, or a truth value (bool, an integer column, 0 is false).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json_record.h"
#include "core/json_string.h"
#include "core/result.h"
#include "core/text_bounds.h"
#include "store/columns.h"
#include "store/sqlite.h"

namespace tessaly {

namespace record_row_detail {

inline void read_field(ColumnReader& c, std::string& v) { v = c.text(); }
inline void read_field(ColumnReader& c, std::optional<std::string>& v) { v = c.optional_text(); }
inline void read_field(ColumnReader& c, std::int64_t& v) { v = c.int64(); }
inline void read_field(ColumnReader& c, std::optional<std::int64_t>& v) { v = c.optional_int64(); }
inline void read_field(ColumnReader& c, bool& v) { v = c.flag(); }

template <class T>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(RecordFields<T>::fields)>>;

// What precedes field I's value, made once at compile time: {"key": before
// the first, ,"key": before the others.
template <class T, std::size_t I>
inline constexpr auto kKeyPrefix = [] {
  constexpr std::string_view key = std::get<I>(RecordFields<T>::fields).key;
  std::array<char, key.size() + 4> text{};
  text[0] = I == 0 ? '{' : ',';
  text[1] = '"';
  std::copy(key.begin(), key.end(), text.begin() + 2);
  text[key.size() + 2] = '"';
  text[key.size() + 3] = ':';
  return text;
}();

// Appends cell i as a value of M, or keeps the strict reader's error for it
// and answers false. Nothing is built for a cell that is written: this runs
// for every cell of the longest lists.
template <class M>
bool append_cell(std::string& out, const Statement& row, int i, Bound bound, std::optional<Error>& error) {
  sqlite3_stmt* stmt = row.handle();
  const int type = sqlite3_column_type(stmt, i);
  if constexpr (is_optional<M>::value) {
    if (type == SQLITE_NULL) {
      out += "null";
      return true;
    }
    return append_cell<typename M::value_type>(out, row, i, bound, error);
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (type != SQLITE_TEXT) {
      error = column::text(row, i).error();
      return false;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    auto cut = bound.most != 0 && !bound.names_row ? cut_to_bound(text, bound.most) : std::nullopt;
    append_json_string(out, cut ? std::string_view(*cut) : text);
    return true;
  } else if constexpr (std::is_same_v<M, std::int64_t> || std::is_same_v<M, bool>) {
    if (type != SQLITE_INTEGER) {
      error = column::int64(row, i).error();
      return false;
    }
    const std::int64_t n = sqlite3_column_int64(stmt, i);
    if constexpr (std::is_same_v<M, bool>) {
      out += n != 0 ? "true" : "false";
    } else {
      char digits[24];
      out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
    return true;
  } else {
    static_assert(sizeof(M) == 0, "a row field is a text, an integer, either optional, or a bool");
  }
}

}  // namespace record_row_detail

// The record in the statement's current row, column i filling field i; read
// through read_rows, read_one or read_optional, the first bad cell is the
// answer.
template <DeclaredRecord T>
T record_from_row(ColumnReader& c) {
  T record;
  std::apply([&](const auto&... f) { (record_row_detail::read_field(c, record.*(f.member)), ...); },
             RecordFields<T>::fields);
  return record;
}

// Appends the JSON object of the record in the statement's current row.
template <DeclaredRecord T>
Status append_row_json(std::string& out, const Statement& row) {
  using namespace record_row_detail;
  using Fields = std::remove_cvref_t<decltype(RecordFields<T>::fields)>;
  static_assert(kFieldCount<T> > 0);
  std::optional<Error> error;
  // The fold stops at the first cell that fails.
  auto write = [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((out.append(kKeyPrefix<T, I>.data(), kKeyPrefix<T, I>.size()),
            append_cell<typename std::tuple_element_t<I, Fields>::member_type>(
                out, row, static_cast<int>(I), std::get<I>(RecordFields<T>::fields).bound, error)) &&
           ...);
  };
  write(std::make_index_sequence<kFieldCount<T>>{});
  if (error) return fail(std::move(*error));
  out += '}';
  return ok();
}

}  // namespace tessaly
