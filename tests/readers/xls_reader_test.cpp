// xls workbooks xlwt wrote (fixtures/make_fixtures.py): booleans, error
// codes, RK and MULRK numbers, a shared string table over CONTINUE records,
// the 1904 flag, hidden and empty sheets; and damage in the record stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "readers/workbook.h"
#include "workbook_files.h"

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

}  // namespace
}  // namespace tessaly
