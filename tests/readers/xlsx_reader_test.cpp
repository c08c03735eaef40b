// xlsx workbooks: files openpyxl wrote, and parts written by hand for what
// openpyxl never writes (formula results, rich text, rows without "r",
// relationship targets, damage).
#include <gtest/gtest.h>

#include "readers/workbooks/workbook.h"
#include "workbook_files.h"
#include "zip_builder.h"

namespace tessaly {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::fixture;
using testing::worksheet;
using testing::xlsx_of;

// kinds.xlsx gives one row per number format. Dates come out as ISO text, and a time-only value
// lands on 1899-12-31, the day before serial 1. An elapsed-hours value reads as a date-time, and a
// format whose letters are only quoted keeps the serial as a plain number. Each error value is
// kept as its own text, and the hidden sheet is still read.
TEST(XlsxReader, FormatsErrorsAndSheetsOpenpyxlWrote) {
  EXPECT_EQ(answer_of(fixture("kinds.xlsx")), json::parse(R"json([
    {"name": "Kinds", "rows": [
      ["built-in 14", "2024-03-05"],
      ["built-in 22", "2024-03-05 14:30"],
      ["built-in 21 (time)", "1899-12-31 14:30"],
      ["custom date", "2024-03-05 14:30"],
      ["elapsed hours", "1900-01-01 12:00"],
      ["quoted letters are no date", "45356"],
      ["coloured number", "45356.25"],
      ["general", "45356"],
      ["#N/A"], ["#NAME?"], ["#NULL!"], ["#NUM!"], ["#REF!"], ["#VALUE!"], ["#DIV/0!"]],
     "cut": false},
    {"name": "Hidden", "rows": [["kept though hidden"]], "cut": false}
  ])json"));
  // In a workbook counting days from 1904 the same 2024 date still reads correctly, and the epoch
  // day itself comes out as 1904-01-01.
  EXPECT_EQ(answer_of(fixture("epoch_1904.xlsx")),
            json::parse(R"json([{"name": "Mac", "rows": [["2024-03-05"], ["1904-01-01"]], "cut": false}])json"));
}

TEST(XlsxReader, CellKindsWrittenByHand) {
  // Index 1 joins its three runs into "rich  text" with two spaces, keeping the preserved space
  // run and dropping the phonetic run. Index 2 decodes _x000D__x000A_ to a line break and _x005F_
  // to a literal underscore, so _x0041_ survives as written, and it turns the surrogate pair into
  // one character. Index 3 is empty.
  const std::string shared =
      "<si><t>plain</t></si>"
      "<si><r><t>rich </t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> </t></r><r><t>text</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh><phoneticPr fontId=\"1\"/></si>"
      "<si><t>line_x000D__x000A_two _x005F_x0041_ _xD83D__xDE00_</t></si>"
      "<si><t></t></si>";
  // Style 1: built-in date; 2: a custom date-time; 3: a plain number.
  const std::string styles =
      "<numFmts><numFmt numFmtId=\"170\" formatCode=\"dd/mm/yyyy\\ hh:mm\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"170\"/><xf numFmtId=\"2\"/></cellXfs>";
  // Row 1 shows that a trailing empty cell (D1, index 3) is not written. Row 2 shows that B2's
  // blanks and trailing zero go ("2.50" becomes "2.5") and that 1E-7 under a non-date style reads
  // "0". It also shows that a custom date-time format still yields ISO text, not its own dd/mm
  // pattern.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
      "<c r=\"D1\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>42</v></c><c r=\"B2\" t=\"n\"><v> 2.50 </v></c><c r=\"C2\" s=\"3\"><v>1E-7</v></c>"
      "<c r=\"D2\" s=\"1\"><v>45356</v></c><c r=\"E2\" s=\"2\"><v>45356.5</v></c></row>"
      // Formulas give their stored result; one without a result is empty.
      "<row r=\"3\"><c r=\"A3\"><f>1+1</f><v>2</v></c><c r=\"B3\" t=\"str\"><f>A1&amp;\"!\"</f><v>plain!</v></c>"
      "<c r=\"C3\" t=\"b\"><f>TRUE()</f><v>1</v></c><c r=\"D3\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
      "<c r=\"E3\" t=\"e\"><v>#GETTING_DATA</v></c><c r=\"F3\" t=\"e\"><v>#SPILL!</v></c><c r=\"G3\"><f>X</f></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t> inline </t></is></c><c r=\"B4\" t=\"b\"><v>0</v></c>"
      "<c r=\"C4\" t=\"d\"><v>2024-03-05T14:30:00</v></c><c r=\"D4\" s=\"1\"/><c r=\"E4\" t=\"str\"><v></v></c></row>";
  auto book = xlsx_of({{"Kinds", worksheet(rows)}}, shared, styles);
  // In row 3 booleans print as true and false, #GETTING_DATA is reported as #DATA!, and G3's
  // formula without a result is empty and so dropped. In row 4 the inline text is trimmed, the
  // t="d" value keeps its ISO text as written, and the empty D4 and E4 fall off the end.
  EXPECT_EQ(answer_of(book), json::parse(R"json([{"name": "Kinds", "rows": [
      ["plain", "rich  text", "line\r\ntwo _x0041_ \ud83d\ude00"],
      ["42", "2.5", "0", "2024-03-05", "2024-03-05 12:00"],
      ["2", "plain!", "true", "#DIV/0!", "#DATA!", "#SPILL!"],
      ["inline", "false", "2024-03-05T14:30:00"]], "cut": false}])json"));
}

// A row without r takes the number after the previous row, and a cell without r takes the column
// after the previous cell. Rows 2 and 3 hold nothing and do not appear in the answer at all. A6, a
// c with an inlineStr child but no value, is an empty cell that still moves the next one to B.
TEST(XlsxReader, RowsAndCellsWithoutReferencesFollowTheOnesBefore) {
  const std::string rows =
      "<row><c><v>1</v></c><c><v>2</v></c></row>"                                // row 1: A, B
      "<row r=\"4\"><c r=\"C4\"><v>3</v></c><c><v>4</v></c></row>"               // D4 follows C4
      "<row><c r=\"B5\"><v>5</v></c></row>"                                      // row 5
      "<row><c><inlineStr/></c><c t=\"inlineStr\"><is><t>6</t></is></c></row>";  // row 6: B
  EXPECT_EQ(answer_of(xlsx_of({{"S", worksheet(rows)}})), json::parse(R"json([{"name": "S", "rows": [
      ["1", "2"], ["", "", "3", "4"], ["", "5"], ["", "6"]], "cut": false}])json"));
}

TEST(XlsxReader, ARowPastTheCapStillWidensTheRange) {
  // 2,001 rows from column B, then one far below that starts in column A:
  // it is not kept, but the range begins at A.
  std::string rows;
  for (int r = 1; r <= 2001; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c><c r=\"C" + std::to_string(r) + "\"><v>0</v></c></row>";
  }
  // Rows 2,001 and 5,000 both lie past the 2,000-row cap. Because row 5,000 starts in column A,
  // every kept row gets an empty A cell, so row 1 reads {"", "1", "0"}.
  rows += "<row r=\"5000\"><c r=\"A5000\"><v>1</v></c><c r=\"B5000\"><v>2</v></c></row>";
  auto sheets = workbook_rows(xlsx_of({{"Long", worksheet(rows)}}));
  ASSERT_TRUE(sheets.has_value());
  const Sheet& sheet = sheets->front();
  EXPECT_TRUE(sheet.cut);
  ASSERT_EQ(sheet.rows.size(), 2000u);
  EXPECT_EQ(sheet.rows.front(), (std::vector<std::string>{"", "1", "0"}));
  EXPECT_EQ(sheet.rows.back(), (std::vector<std::string>{"", "2000", "0"}));
}

// The spreadsheet namespace is recognised by its URI, not its prefix: the Strict URI bound to an
// x: prefix reads the same as the usual default namespace.
TEST(XlsxReader, OtherPrefixesAndStrictNamespace) {
  const std::string strict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
  const std::string part = "<x:worksheet xmlns:x=\"" + strict +
                           "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>strict</x:t>"
                           "</x:is></x:c></x:row></x:sheetData></x:worksheet>";
  EXPECT_EQ(answer_of(xlsx_of({{"S", part}})),
            json::parse(R"json([{"name": "S", "rows": [["strict"]], "cut": false}])json"));
}

TEST(XlsxReader, EntitiesAreNeverExpanded) {
  // A document type may declare entities; they stay as written, so a small
  // part can never grow into a huge text, nor read a file outside.
  const std::string part = std::string(R"(<?xml version="1.0"?>)") +
                           R"(<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">)"
                           R"(<!ENTITY file SYSTEM "file:///etc/passwd">]>)" +
                           "<worksheet xmlns=\"" + testing::kSpreadsheetMain +
                           "\"><sheetData><row r=\"1\">"
                           "<c r=\"A1\" t=\"inlineStr\"><is><t>&b; &file; &amp; &#x41;</t></is></c>"
                           "</row></sheetData></worksheet>";
  // Only the predefined &amp; and the character reference &#x41; are decoded. The declared
  // internal and external entity references stay as literal text.
  EXPECT_EQ(answer_of(xlsx_of({{"S", part}})),
            json::parse(R"json([{"name": "S", "rows": [["&b; &file; & A"]], "cut": false}])json"));
}

// Each damaged sheet is left out on its own while the workbook still opens: an unclosed c, a
// shared-string index 7 with no such string, column XFE past XFD, row 1,048,577, a number with a
// comma, an unknown t, a chartsheet, and a sheet whose only cell is styled but empty.
TEST(XlsxReader, DamagedAndChartSheetsAreLeftOut) {
  const std::string good = worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
  auto book = xlsx_of({
      {"Good", good},
      {"Malformed", worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")},
      {"No such string", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>")},
      {"Past the grid", worksheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")},
      {"Row past the grid", worksheet("<row r=\"1048577\"><c><v>1</v></c></row>")},
      {"Bad number", worksheet("<row r=\"1\"><c r=\"A1\"><v>1,5</v></c></row>")},
      {"Unknown type", worksheet("<row r=\"1\"><c r=\"A1\" t=\"q\"><v>1</v></c></row>")},
      {"Chart", std::string("<chartsheet xmlns=\"") + testing::kSpreadsheetMain + "\"><drawing/></chartsheet>"},
      {"Empty", worksheet("<row r=\"3\"><c r=\"B3\" s=\"1\"/></row>")},
      {"Last", worksheet("<row r=\"1048576\"><c r=\"XFD1048576\"><v>9</v></c></row>"), "state=\"hidden\""},
  });
  auto sheets = workbook_rows(book);
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_EQ((*sheets)[0].name, "Good");
  // Last keeps its one cell at XFD1048576, the grid's last, and its rows start at that cell, so
  // they read {{"9"}}.
  EXPECT_EQ((*sheets)[1].name, "Last");
  EXPECT_EQ((*sheets)[1].rows, (std::vector<std::vector<std::string>>{{"9"}}));
}

// The workbook part is found through the root relationship, here /xl/book.xml, and sheet targets
// resolve against its folder. That covers relative targets, rooted ones with %20 decoded to a
// space, and . and .. segments. A target naming no part, one climbing above the package root, an
// external one, and a sheet whose r:id has no relationship are left out, even though four.xml and
// five.xml exist at the root.
TEST(XlsxReader, RelationshipTargetsResolveInsideThePackage) {
  const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  auto sheet = [](const std::string& text) {
    return worksheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>");
  };
  std::string workbook =
      std::string("<workbook xmlns=\"") + testing::kSpreadsheetMain + "\" xmlns:r=\"" + ns + "\"><sheets>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::pair<const char*, const char*> targets[] = {
      {"relative", "sheets/one.xml"},
      {"from the root", "/data/two%20parts.xml"},
      {"up and down", "../xl/./sheets/../sheets/three.xml"},
      {"missing part", "sheets/none.xml"},
      {"out of the package", "../../four.xml"},
      {"external", "https://example.com/five.xml"},
  };
  int n = 0;
  for (auto [name, target] : targets) {
    ++n;
    workbook += "<sheet name=\"" + std::string(name) + "\" r:id=\"r" + std::to_string(n) + "\"/>";
    // Only the sixth target is marked External, so five.xml is excluded by its mode, not by its
    // path.
    rels += "<Relationship Id=\"r" + std::to_string(n) + "\" Type=\"" + ns + "/worksheet\" Target=\"" + target + "\"" +
            (n == 6 ? " TargetMode=\"External\"" : "") + "/>";
  }
  // r99 has no Relationship, so this sheet can never be found.
  workbook += "<sheet name=\"no relationship\" r:id=\"r99\"/></sheets></workbook>";
  rels += "</Relationships>";
  auto book = testing::zip_of({
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"a\" Type=\"" +
           ns +
           "/officeDocument\" Target=\"/xl/book.xml\"/>"
           "</Relationships>"},
      {"xl/book.xml", workbook},
      {"xl/_rels/book.xml.rels", rels},
      {"xl/sheets/one.xml", sheet("one")},
      {"data/two parts.xml", sheet("two")},
      {"xl/sheets/three.xml", sheet("three")},
      {"four.xml", sheet("four")},
      {"five.xml", sheet("five")},
  });
  EXPECT_EQ(answer_of(book), json::parse(R"json([
      {"name": "relative", "rows": [["one"]], "cut": false},
      {"name": "from the root", "rows": [["two"]], "cut": false},
      {"name": "up and down", "rows": [["three"]], "cut": false}])json"));
}

}  // namespace
}  // namespace tessaly
