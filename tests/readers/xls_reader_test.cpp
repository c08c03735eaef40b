// xls workbooks xlwt wrote (fixtures/make_fixtures.py): booleans, error
// codes, RK and MULRK numbers, a shared string table over CONTINUE records,
// the 1904 flag, hidden and empty sheets; and damage in the record stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "readers/workbooks/workbook.h"
#include "readers/zip_archive.h"
#include "workbook_files.h"
#include "xls_writer.h"

namespace tessaly {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string trimmed_repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text.substr(0, text.size() - 1);  // the trailing space goes
}

TEST(XlsReader, KindsXlwtWrote) {
  auto sheets = workbook_rows(testing::fixture("kinds.xls"));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 2u);  // the empty sheet is left out
  const Rows& rows = (*sheets)[0].rows;
  EXPECT_EQ((*sheets)[0].name, "Kinds");
  ASSERT_EQ(rows.size(), 5u + 300u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"1", "-2", "3", "123456", "0.5", "12.34"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"3.141593", "1000000000000000"}));
  // Dates counted from 1904.
  EXPECT_EQ(rows[4], (std::vector<std::string>{"2024-03-05", "2024-03-05 14:30"}));
  // Long texts that run over CONTINUE records, one byte and two bytes wide.
  EXPECT_EQ(rows[5], (std::vector<std::string>{"text 0", trimmed_repeat("\u00e9t\u00e9 ", 3000)}));
  EXPECT_EQ(rows[6], (std::vector<std::string>{"text 1", trimmed_repeat("\u4e2d\u6587 ", 5000)}));
  EXPECT_EQ(rows[7], (std::vector<std::string>{"text 2", std::string(20000, 'x')}));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"text 299"}));
  EXPECT_EQ((*sheets)[1].name, "Hidden");
  EXPECT_EQ((*sheets)[1].rows, (Rows{{"kept though hidden"}}));
}

TEST(XlsReader, DamagedStreams) {
  Bytes book = testing::fixture("ledger.xls");
  // The LABELSST record of the first text cell, pointed past the table.
  const Bytes label_sst = {0xFD, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00};
  auto at = std::search(book.begin(), book.end(), label_sst.begin(), label_sst.end());
  ASSERT_NE(at, book.end());
  Bytes bad_string = book;
  bad_string[at - book.begin() + 10] = 0xEE;
  bad_string[at - book.begin() + 11] = 0xEE;
  auto sheets = workbook_rows(bad_string);
  ASSERT_TRUE(sheets.has_value());
  ASSERT_EQ(sheets->size(), 1u);  // the first sheet is damaged and left out
  EXPECT_EQ((*sheets)[0].name, "Notes");

  // A compound file cut short is no workbook at all.
  Bytes cut(book.begin(), book.begin() + 2048);
  EXPECT_EQ(workbook_rows(cut).error(), "This spreadsheet could not be opened: Cannot detect file format");
}

TEST(XlsReader, FormulaResultsAndTexts) {
  namespace xls = testing::xls;
  xls::Workbook book;
  book.sheets.push_back({"Formulas",
                         {
                             xls::formula_number(0, 0, 2.5),
                             xls::formula_special(0, 1, 0, 0),
                             xls::record(0x04BC, Bytes(8, 0)),
                             xls::string_result("  text result "),
                             xls::formula_special(0, 2, 1, 1),
                             xls::formula_special(0, 3, 2, 0x2B),
                             xls::formula_special(0, 4, 3, 0),
                             xls::formula_special(0, 5, 1, 0),
                             // A string result whose STRING record never comes is no value.
                             xls::formula_special(1, 0, 0, 0),
                             xls::label(1, 1, "caf\xe9"),
                             xls::number(2, 0, 45356.75),
                         }});
  EXPECT_EQ(testing::answer_of(xls::compound_file(xls::workbook_stream(book))), nlohmann::json::parse(R"json([
      {"name": "Formulas", "rows": [["2.5", "text result", "true", "#DATA!", "", "false"], ["", "caf\u00e9"],
                                    ["45356.75"]], "cut": false}])json"));
}

TEST(XlsReader, WorkbooksThatDoNotOpen) {
  namespace xls = testing::xls;
  const char* unknown = "This spreadsheet could not be opened: Cannot detect file format";
  xls::Workbook encrypted{.sheets = {{"S", {xls::number(0, 0, 1)}}}, .encrypted = true};
  EXPECT_EQ(workbook_rows(xls::compound_file(xls::workbook_stream(encrypted))).error(), kWorkbookProtected);
  xls::Workbook biff5{.sheets = {{"S", {xls::number(0, 0, 1)}}}, .version = 0x0500};
  EXPECT_EQ(workbook_rows(xls::compound_file(xls::workbook_stream(biff5))).error(), unknown);

  // A cell past the 256 columns of the format damages its sheet only.
  xls::Workbook wide{.sheets = {{"Wide", {xls::number(0, 256, 1)}}, {"Fine", {xls::number(0, 255, 1)}}}};
  auto sheets = workbook_rows(xls::compound_file(xls::workbook_stream(wide)));
  ASSERT_TRUE(sheets.has_value());
  ASSERT_EQ(sheets->size(), 1u);
  EXPECT_EQ((*sheets)[0].name, "Fine");
}

TEST(XlsReader, SheetsThatShareOneSubstreamCountAgainstTheLimit) {
  namespace xls = testing::xls;
  // One sheet of 4 MiB of records (mostly of a kind the reader skips),
  // listed 300 times: each listing is one more walk of it, and together they
  // pass the limit of one call.
  xls::Workbook book;
  book.sheets.push_back({"Big", {xls::number(0, 0, 1)}});
  for (int i = 0; i < 512; ++i) book.sheets[0].cells.push_back(xls::record(0x0099, Bytes(8192, 0)));
  book.aliases = 299;
  EXPECT_EQ(workbook_rows(xls::compound_file(xls::workbook_stream(book))).error(),
            "This spreadsheet could not be opened: the workbook is too large to read");
  book.aliases = 1;
  auto sheets = workbook_rows(xls::compound_file(xls::workbook_stream(book)));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  EXPECT_EQ(sheets->size(), 2u);
}

}  // namespace
}  // namespace tessaly
