// xlsb workbooks, made by the tests' own writer of binary records.
#include <gtest/gtest.h>

#include "readers/workbooks/workbook.h"
#include "workbook_files.h"
#include "xlsb_writer.h"

namespace tessaly {
namespace {

using nlohmann::json;
using testing::answer_of;
namespace xlsb = testing::xlsb;

// Builds an RK value that holds an integer: the number goes in the upper 30 bits and bit 1 marks
// it as an integer. For example, -42 shifted left by 2 with 2 added; OR-ing in bit 0 also divides
// by 100, so 1234 | 1 reads as 12.34.
constexpr std::uint32_t kRkInteger(std::int32_t v) { return (static_cast<std::uint32_t>(v) << 2) | 2; }

TEST(XlsbReader, CellKinds) {
  xlsb::Workbook book;
  book.strings = {u"shared", u"  padded  ", u""};
  book.formats = {{164, u"yyyy-mm-dd hh:mm"}};
  // A cell's style n picks cell_formats[n]: 1 is the built-in date format 14, 2 is the custom
  // format 164 above and 3 is format 2.
  book.cell_formats = {0, 14, 164, 2};
  book.sheets.push_back({u"Kinds", xlsb::worksheet({
                                       xlsb::row(0),
                                       xlsb::shared(0, 0),
                                       xlsb::shared(1, 1),
                                       xlsb::shared(2, 2),
                                       xlsb::text(3, u"caf\u00e9 \U0001F600"),
                                       xlsb::rich_text(4, u"rich"),
                                       xlsb::row(1),
                                       xlsb::real(0, 3.14159265),
                                       xlsb::rk(1, kRkInteger(-42)),
                                       xlsb::rk(2, kRkInteger(1234) | 1),
                                       xlsb::rk(3, 0x3FF00000),
                                       xlsb::real(4, 45356, 1),
                                       xlsb::real(5, 45356.6048495, 2),
                                       xlsb::rk(6, kRkInteger(45356), 1),
                                       xlsb::real(7, 45356, 3),
                                       xlsb::row(2),
                                       xlsb::boolean(0, true),
                                       xlsb::boolean(1, false),
                                       xlsb::error(2, 0x07),
                                       xlsb::error(3, 0x2B),
                                       xlsb::formula_real(4, 2),
                                       xlsb::formula_text(5, u"result"),
                                       xlsb::formula_boolean(6, true),
                                       xlsb::formula_error(7, 0x2A),
                                       xlsb::blank(8, 1),
                                   })});
  // In the expected answer, shared strings are trimmed ("  padded  " becomes "padded"). Serial
  // 45356 shows as a date under styles 1 and 2, with .6048495 of a day showing as 14:30, while
  // style 3 leaves it as "45356". Error 0x2B is unknown and becomes "#DATA!". The blank cell in
  // column 8 adds nothing to its row.
  EXPECT_EQ(answer_of(xlsb::package(book)), json::parse(R"json([{"name": "Kinds", "rows": [
      ["shared", "padded", "", "caf\u00e9 \ud83d\ude00", "rich"],
      ["3.141593", "-42", "12.34", "1", "2024-03-05", "2024-03-05 14:30", "2024-03-05", "45356"],
      ["true", "false", "#DIV/0!", "#DATA!", "2", "result", "true", "#N/A"]], "cut": false}])json"));
}

TEST(XlsbReader, SheetsAndDamage) {
  xlsb::Workbook book;
  // Day 0 counts from 1904 here, so the first sheet's serial 0 reads as 1904-01-01.
  book.epoch_1904 = true;
  book.cell_formats = {0, 14};
  // Puts a row header for row 0 in front of the cells, which the "No row header" sheet leaves out.
  auto one = [](std::vector<Bytes> cells) {
    std::vector<Bytes> data{xlsb::row(0)};
    data.insert(data.end(), cells.begin(), cells.end());
    return xlsb::worksheet(data);
  };
  // A record that says it is longer than what is left of the part.
  auto truncated = [](Bytes part) {
    // A text record (type 6) whose varint length of 0x40 says 64 bytes follow, where only one byte
    // is left.
    part.insert(part.end(), {0x06, 0x40, 0x00});
    return part;
  };
  // Each entry is name, part, then state and chart flag. The reader drops every sheet that is a
  // chart, has no row header, has a column past 16383, points at a missing string, holds an
  // unknown error, is cut short or has no values. Only three sheets remain.
  book.sheets = {
      {u"Dates from 1904", one({xlsb::real(0, 0, 1)})},
      {u"Hidden", one({xlsb::text(1, u"kept")}), 1},
      {u"Chart", xlsb::chartsheet(), 0, true},
      {u"No row header", xlsb::worksheet({xlsb::text(0, u"x")})},
      {u"Past the grid", one({xlsb::text(16384, u"x")})},
      {u"No such string", one({xlsb::shared(0, 5)})},
      {u"Unknown error", one({xlsb::error(0, 0x99)})},
      {u"Cut short", truncated(one({xlsb::text(0, u"x")}))},
      {u"Empty", one({xlsb::blank(0, 1)})},
      {u"Far", xlsb::worksheet({xlsb::row(1048575), xlsb::text(16383, u"last cell")})},
  };
  // "Far" is kept as one row with one value, so the answer does not list the empty rows and
  // columns before the last cell of the grid.
  EXPECT_EQ(answer_of(xlsb::package(book)), json::parse(R"json([
      {"name": "Dates from 1904", "rows": [["1904-01-01"]], "cut": false},
      {"name": "Hidden", "rows": [["kept"]], "cut": false},
      {"name": "Far", "rows": [["last cell"]], "cut": false}])json"));
}

}  // namespace
}  // namespace tessaly
