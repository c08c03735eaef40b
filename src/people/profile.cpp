/*
 * Checks that a text is exactly one JSON value with a streaming parse through ValueChecker, which
 * accepts every event and keeps only the parser's error message. save_profile refuses a text with
 * that message before writing and otherwise upserts the single profile row, id 1. get_profile and
 * profile_choices read the stored texts back without parsing them.
 */
#include "people/profile.h"

#include <nlohmann/json.hpp>

#include "store/columns.h"

namespace tessaly {

namespace {

// Takes every value and keeps nothing: the profile is only checked, so no
// tree is built however large or deep the text is.
struct ValueChecker {
  using json = nlohmann::json;
  // Stays empty unless parse_error runs, so an empty value means the text parsed.
  std::optional<std::string> fault;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 1: ..."
    // without the bracketed name of the exception.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    fault = std::string(what);
    // Returning false stops the parse at the first error, so only that one message is kept.
    return false;
  }
};

}  // namespace

std::optional<std::string> json_fault(std::string_view text) {
  // The parser quietly skips a leading UTF-8 byte-order mark, but the page
  // reads the profile back with JSON.parse, which refuses one: a profile
  // saved with it could never be shown again.
  if (text.starts_with("\xEF\xBB\xBF"))
    return "parse error at line 1, column 1: syntax error while parsing value - a byte-order mark is not JSON white "
           "space; expected '[', '{', or a literal";
  ValueChecker checker;
  // strict set to true makes any text after the first value an error; the last argument leaves
  // comments unaccepted.
  nlohmann::json::sax_parse(text.begin(), text.end(), &checker, nlohmann::json::input_format_t::json, true, false);
  return checker.fault;
}

Result<std::optional<std::array<std::string, 2>>> get_profile(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::optional<std::array<std::string, 2>>> {
    auto stmt = conn.prepare("select json, built_at from profile where id = 1");
    if (!stmt) return fail(stmt.error());
    return read_optional(*stmt, [](ColumnReader& c) {
      std::array<std::string, 2> pair;
      pair[0] = c.text();
      pair[1] = c.text();
      return pair;
    });
  });
}

Status save_profile(Store& store, std::string_view json) {
  return store.with_conn([&](Connection& conn) -> Status {
    // The check comes before the statement, so a refused text never reaches the database.
    if (auto fault = json_fault(json)) return fail("Not a profile: " + *fault);
    auto stmt = conn.prepare(
        "insert into profile (id, json) values (1, ?1) on conflict(id) do update set json = excluded.json, "
        "built_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, json);
    return stmt->run();
  });
}

Result<std::vector<std::array<std::string, 2>>> profile_choices(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<std::array<std::string, 2>>> {
    auto stmt = conn.prepare("select key, fact_id from profile_choices");
    if (!stmt) return fail(stmt.error());
    auto pairs = collect_text_pairs(*stmt);
    if (!pairs) return fail(pairs.error());
    std::vector<std::array<std::string, 2>> out;
    out.reserve(pairs->size());
    // The pairs are moved into two-element arrays, keeping the database's order.
    for (auto& [key, fact_id] : *pairs) out.push_back({std::move(key), std::move(fact_id)});
    return out;
  });
}

Status choose_profile_value(Store& store, std::string_view key, std::string_view fact_id) {
  return store.with_conn([&](Connection& conn) -> Status {
    // A second choice for the same key replaces the stored row instead of failing.
    auto stmt = conn.prepare("insert or replace into profile_choices (key, fact_id) values (?1, ?2)");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, key).bind(2, fact_id);
    return stmt->run();
  });
}

}  // namespace tessaly
