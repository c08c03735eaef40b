// The reader's texts are what the front end shows for bad arguments and what
// its own tests compare, so every case spells out the exact text.
#include <gtest/gtest.h>

#include "core/json_decode.h"
#include "core/json_encode.h"
#include "core/bytes.h"

namespace tessaly {

// `id` is defaulted, `name` is required, and `document_id` is optional and read and written under
// the key "documentId".
struct Sample {
  std::string id;
  std::string name;
  std::optional<std::string> document_id;
};

template <>
struct RecordFields<Sample> {
  static constexpr std::string_view name = "Sample";
  // Tuple order is the field order: array input is read by this position and records are written
  // with keys in this order; `name` appears in messages as "struct Sample".
  static constexpr auto fields = std::tuple(field_with_default("id", &Sample::id), field("name", &Sample::name),
                                            field("documentId", &Sample::document_id));
};

// Nests a list of `Sample`, so the cases below show that an inner record's error comes back with
// no prefix naming `items`.
struct Outer {
  std::int64_t count = 0;
  std::vector<Sample> items;
};

template <>
struct RecordFields<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields = std::tuple(field("count", &Outer::count), field("items", &Outer::items));
};

namespace {

// Stands for the target type of each case so `kCases` can hold its targets as data.
enum class As { text, optional_text, flag, i64, u8, f64, bytes, texts, sample, samples, outer };

// On failure gives the bare error text; on success writes the decoded value back out with "ok " in
// front, so the test sees the value as decoded, e.g. f64 from "3" shows as "ok 3.0" and a left-off
// `id` as "".
template <class T>
std::string decode_as(const nlohmann::json& value) {
  auto decoded = decode_json<T>(value);
  if (!decoded) return decoded.error();
  return "ok " + json_text(encode_json(*decoded));
}

std::string decode(As as, const nlohmann::json& value) {
  switch (as) {
    case As::text:
      return decode_as<std::string>(value);
    case As::optional_text:
      return decode_as<std::optional<std::string>>(value);
    case As::flag:
      return decode_as<bool>(value);
    case As::i64:
      return decode_as<std::int64_t>(value);
    case As::u8:
      return decode_as<std::uint8_t>(value);
    case As::f64:
      return decode_as<double>(value);
    case As::bytes:
      return decode_as<Bytes>(value);
    case As::texts:
      return decode_as<std::vector<std::string>>(value);
    case As::sample:
      return decode_as<Sample>(value);
    case As::samples:
      return decode_as<std::vector<Sample>>(value);
    case As::outer:
      return decode_as<Outer>(value);
  }
  // Reached only for a value outside the enumerators, and gives an empty text.
  return {};
}

struct Case {
  As as;
  const char* json;
  const char* expected;
};

// Every `json` must parse, since the test calls `nlohmann::json::parse` on it, which throws on bad
// input rather than returning an error.
const Case kCases[] = {
    // Texts are taken as they are: no conversion from other types.
    {As::text, R"("a b")", R"(ok "a b")"},
    {As::text, "5", "invalid type: integer `5`, expected a string"},
    {As::text, "-5", "invalid type: integer `-5`, expected a string"},
    {As::text, "1.5", "invalid type: floating point `1.5`, expected a string"},
    {As::text, "2.0", "invalid type: floating point `2.0`, expected a string"},
    // Floats as the reader prints them: plain from 1e-5 to below 1e16, with
    // an exponent outside.
    {As::text, "1e15", "invalid type: floating point `1000000000000000.0`, expected a string"},
    {As::text, "1e16", "invalid type: floating point `1e16`, expected a string"},
    {As::text, "1e20", "invalid type: floating point `1e20`, expected a string"},
    {As::text, "-1.25e300", "invalid type: floating point `-1.25e300`, expected a string"},
    {As::text, "0.00001", "invalid type: floating point `0.00001`, expected a string"},
    {As::text, "1.5e-7", "invalid type: floating point `1.5e-7`, expected a string"},
    {As::text, "123.456", "invalid type: floating point `123.456`, expected a string"},
    {As::text, "-0.0", "invalid type: floating point `-0.0`, expected a string"},
    {As::text, "-0.25", "invalid type: floating point `-0.25`, expected a string"},
    {As::text, "null", "invalid type: null, expected a string"},
    {As::text, "true", "invalid type: boolean `true`, expected a string"},
    {As::text, "[1]", "invalid type: sequence, expected a string"},
    {As::text, "{}", "invalid type: map, expected a string"},
    {As::optional_text, "null", "ok null"},
    {As::optional_text, "false", "invalid type: boolean `false`, expected a string"},
    {As::flag, R"("true")", R"(invalid type: string "true", expected a boolean)"},
    {As::flag, R"("a\"b\\c\nd\u0001")", R"(invalid type: string "a\"b\\c\nd\u{1}", expected a boolean)"},
    // Combining and invisible characters are quoted as escapes, others as they are.
    {As::flag, R"("é e\u0301 a\u00a0b \u007f x\u200dy \ud83d\udc4d\ufe0f \u4e2d")",
     R"(invalid type: string "é e\u{301} a\u{a0}b \u{7f} x\u{200d}y 👍\u{fe0f} 中", expected a boolean)"},
    {As::flag, "0", "invalid type: integer `0`, expected a boolean"},
    {As::flag, "false", "ok false"},
    // Integers keep their range: nothing is cut or rounded.
    {As::i64, "-9223372036854775808", "ok -9223372036854775808"},
    {As::i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
    {As::i64, "1.5", "invalid type: floating point `1.5`, expected i64"},
    {As::i64, "1.0", "invalid type: floating point `1.0`, expected i64"},
    {As::u8, "255", "ok 255"},
    {As::u8, "256", "invalid value: integer `256`, expected u8"},
    {As::u8, "-1", "invalid value: integer `-1`, expected u8"},
    {As::u8, "1.5", "invalid type: floating point `1.5`, expected u8"},
    {As::u8, R"("1")", R"(invalid type: string "1", expected u8)"},
    {As::f64, "3", "ok 3.0"},
    {As::bytes, "[0, 255]", "ok [0,255]"},
    {As::bytes, "[]", "ok []"},
    {As::bytes, "[1, 256]", "invalid value: integer `256`, expected u8"},
    {As::bytes, "[-1]", "invalid value: integer `-1`, expected u8"},
    {As::bytes, "[1.5]", "invalid type: floating point `1.5`, expected u8"},
    {As::bytes, R"("AAEC")", R"(invalid type: string "AAEC", expected a sequence)"},
    {As::texts, R"(["a", 2])", "invalid type: integer `2`, expected a string"},
    {As::texts, "{}", "invalid type: map, expected a sequence"},
    // Records from an object: unknown members ignored, optional ones may be
    // missing or null, required ones not.
    {As::sample, R"({"name": "Lease", "x": 1})", R"(ok {"id":"","name":"Lease","documentId":null})"},
    {As::sample, R"({"id": "p", "name": "Lease", "documentId": "d"})",
     R"(ok {"id":"p","name":"Lease","documentId":"d"})"},
    {As::sample, R"({"id": "p"})", "missing field `name`"},
    {As::sample, R"({"id": null, "name": "Lease"})", "invalid type: null, expected a string"},
    {As::sample, R"({"name": "a", "name": "b"})", R"(ok {"id":"","name":"b","documentId":null})"},
    // Of two wrong members the smaller key is reported, before any missing one.
    {As::sample, R"({"name": 1, "documentId": 2})", "invalid type: integer `2`, expected a string"},
    {As::sample, R"({"documentId": 2})", "invalid type: integer `2`, expected a string"},
    // Records from an array, in field order.
    {As::sample, R"(["p", "Lease", null])", R"(ok {"id":"p","name":"Lease","documentId":null})"},
    {As::sample, R"(["p", "Lease"])", "invalid length 2, expected struct Sample with 3 elements"},
    // A defaulted field left off still counts its place.
    {As::sample, R"([])", "invalid length 1, expected struct Sample with 3 elements"},
    {As::sample, R"(["p", "Lease", null, 4])", "invalid length 4, expected fewer elements in array"},
    {As::sample, R"(["p", 7, null])", "invalid type: integer `7`, expected a string"},
    {As::sample, R"("Lease")", R"(invalid type: string "Lease", expected struct Sample)"},
    {As::sample, "null", "invalid type: null, expected struct Sample"},
    {As::samples, R"([{"name": "a"}, ["b", "c", "d"]])",
     R"(ok [{"id":"","name":"a","documentId":null},{"id":"b","name":"c","documentId":"d"}])"},
    {As::samples, R"([{"name": "a"}, 5])", "invalid type: integer `5`, expected struct Sample"},
    {As::outer, R"({"count": 1, "items": [{"id": 2}]})", "invalid type: integer `2`, expected a string"},
    {As::outer, R"({"count": 1, "items": [{}]})", "missing field `name`"},
    {As::outer, R"([1, []])", R"(ok {"count":1,"items":[]})"},
};

// `SCOPED_TRACE` adds the input JSON to any failure, since all cases share one `EXPECT_EQ`.
TEST(JsonDecode, ReaderTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(decode(c.as, nlohmann::json::parse(c.json)), c.expected);
  }
}

// A record is written in field order ("id" before "name" though "z" > "a"), while a `std::map` and
// a parsed object come out sorted by bytes: "B" (0x42) before "a" (0x61), and "é", whose UTF-8
// lead byte is 0xC3, after "z"; the lone byte 0xFF becomes the replacement character EF BF BD.
TEST(JsonEncode, RecordsKeepFieldOrderGenericObjectsSortKeys) {
  Sample s{"z", "a", std::nullopt};
  EXPECT_EQ(json_text(encode_json(s)), R"({"id":"z","name":"a","documentId":null})");
  std::map<std::string, int> generic{{"b", 1}, {"B", 2}, {"a", 3}};
  EXPECT_EQ(json_text(encode_json(generic)), R"({"B":2,"a":3,"b":1})");
  nlohmann::json parsed = nlohmann::json::parse(R"({"z": 1, "é": 2, "A": 3})");
  EXPECT_EQ(json_text(encode_json(parsed)), R"({"A":3,"z":1,"é":2})");
  // Text that is not UTF-8 is still answered, not thrown on.
  EXPECT_EQ(json_text(encode_json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace tessaly
