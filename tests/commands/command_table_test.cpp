// The command table is the front end's whole interface: the page's types
// are made from its description (commands/page_types.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/command_groups.h"
#include "commands/page_types.h"
#include "core/text_bounds.h"

namespace tessaly {
namespace {

// A record as the page's types see it: kept keys, an optional and a
// defaulted one, and a record inside it.
struct ShapeInner {
  std::string name;
};
struct ShapeOuter {
  std::string id;
  std::optional<std::string> note;
  std::vector<ShapeInner> inner;
  std::optional<std::vector<std::int64_t>> pages;
};

}  // namespace

template <>
struct RecordFields<ShapeInner> {
  static constexpr std::string_view name = "ShapeInner";
  static constexpr auto fields = std::tuple(field("name", &ShapeInner::name));
};
template <>
struct RecordFields<ShapeOuter> {
  static constexpr std::string_view name = "ShapeOuter";
  static constexpr auto fields = std::tuple(field_with_default("id", &ShapeOuter::id), field("note", &ShapeOuter::note),
                                            field("inner", &ShapeOuter::inner), field("pages", &ShapeOuter::pages));
};

namespace {

// Each kind of argument and answer is described as the decoder reads it and
// the encoder writes it: what the page's generated types are made of.
TEST(CommandTable, DescribesEachArgumentAndAnswerAsTheyCross) {
  CommandTable table;
  table.add(
      "a", needs::nothing, args(arg::text("t"), arg::optional_text("o"), arg::optional_flag("f")),
      [](std::string, std::optional<std::string>, bool) -> Result<std::optional<std::string>> { return std::nullopt; });
  table.add("b", needs::nothing, args(arg::record_list<ShapeOuter>("outers"), arg::bytes("sealed")),
            [](std::vector<ShapeOuter>, Bytes) -> Result<std::vector<ShapeOuter>> { return {}; });
  table.add("c", needs::nothing, args(arg::whole_call()), [](Call) -> Result<Bytes> { return Bytes{}; });
  table.add("d", needs::nothing, no_args, []() -> Result<std::array<std::string, 2>> { return {}; });
  table.add("e", needs::nothing, no_args, []() -> Result<JsonTextOf<std::vector<ShapeInner>>> { return {}; });
  table.add("f", needs::nothing, args(arg::any_json("value")), [](nlohmann::json) -> Result<JsonText> { return {}; });
  table.add("g", needs::nothing, no_args, []() -> Status { return ok(); });

  const std::string text = page_types_text(table);
  const char* expected[] = {
      "  a: { args: { t: string; o?: string | null; f?: boolean | null }; result: string | null };\n",
      "  b: { args: { outers: ShapeOuterInput[]; sealed: number[] }; result: ShapeOuter[] };\n",
      "  c: { args: Uint8Array; result: Uint8Array };\n",
      "  d: { args: Record<string, never>; result: [string, string] };\n",
      "  e: { args: Record<string, never>; result: ShapeInner[] };\n",
      "  f: { args: { value: unknown }; result: unknown };\n",
      "  g: { args: Record<string, never>; result: null };\n",
      "export interface ShapeOuter {\n  id: string;\n  note: string | null;\n  inner: ShapeInner[];\n"
      "  pages: number[] | null;\n}\n",
      "export interface ShapeOuterInput {\n  id?: string;\n  note?: string | null;\n  inner: ShapeInnerInput[];\n"
      "  pages?: number[] | null;\n}\n",
      "export const RAW_RESULTS = [\"c\"] as const;\n",
  };
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

// The page's types are written by the build of the shell; the copy kept in
// the repository must be the table's, or a build without the shell, and the
// front end checked on its own, would see another interface.
TEST(CommandTable, ThePagesGeneratedTypesAreTheTables) {
  const std::string path = std::string(TESSALY_SOURCE_DIR) + "/web/src/api/generated.ts";
  std::ifstream in(path);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_TRUE(kept.str() == page_types_text(build_command_table()))
      << path << " is not the command table's: build the shell, or run tessaly_page_types " << path;
}

// The front end fits what it sends, above all what a model wrote, to the
// library's bounds, from its own copy of the figures (web/src/api/bounds.ts).
TEST(CommandTable, TheFrontEndsBoundsAreTheLibrarys) {
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/web/src/api/bounds.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const auto at = source.find("export const BOUNDS = {");
  const auto end = source.find("\n}", at);
  ASSERT_NE(at, std::string::npos) << "no BOUNDS found in web/src/api/bounds.ts";
  const std::string block = source.substr(at, end - at);
  std::map<std::string, std::size_t> page, native;
  const std::regex entry(R"(\n  ([A-Za-z]+): ([0-9_]+),)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string digits = (*it)[2];
    std::erase(digits, '_');
    page[(*it)[1]] = std::stoull(digits);
  }
  for (const auto& figure : kBoundFigures) native[std::string(figure.name)] = figure.most;
  EXPECT_EQ(page, native);
}

}  // namespace
}  // namespace tessaly
