// ods workbooks, from content.xml written by hand: value types, paragraphs,
// covered cells, row groups, repeats and the cell budget.
#include <gtest/gtest.h>

#include "readers/workbooks/sheet_rows.h"
#include "readers/workbooks/workbook.h"
#include "readers/workbooks/workbook_reader.h"
#include "workbook_files.h"
#include "zip_builder.h"

namespace tessaly {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::ods_of;

// Each cell is read from its value attribute where its type has one, not from the shown paragraph.
// The float gives 3.141593 rather than 3.14, the percentage 0.25 rather than 25%, the currency
// 12.5 without its sign, and the boolean true. Both dates and the time keep their attribute text
// exactly as written.
TEST(OdsReader, ValueTypesAndTexts) {
  const std::string table = R"x(<table:table table:name="Kinds">
    <table:table-column table:number-columns-repeated="4"/>
    <table:table-row>
      <table:table-cell office:value-type="float" office:value="3.14159265"><text:p>3.14</text:p></table:table-cell>
      <table:table-cell office:value-type="percentage" office:value="0.25"><text:p>25%</text:p></table:table-cell>
      <table:table-cell office:value-type="currency" office:currency="EUR" office:value="12.5"><text:p>12,50 €</text:p></table:table-cell>
      <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
      <table:table-cell office:value-type="date" office:date-value="2024-03-05"><text:p>05/03/24</text:p></table:table-cell>
      <table:table-cell office:value-type="date" office:date-value="2024-03-05T14:30:59"><text:p>x</text:p></table:table-cell>
      <table:table-cell office:value-type="time" office:time-value="PT36H00M00S"><text:p>36:00</text:p></table:table-cell>
      <table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>
    </table:table-row>
    <table:table-row>
      <table:table-cell office:value-type="string"><office:annotation><text:p>a note</text:p></office:annotation><text:p>first<text:s text:c="3"/>para<text:tab/>tab</text:p><text:p><text:span text:style-name="T1">second</text:span> <text:a xlink:href="x">link</text:a><text:line-break/>break<text:s/></text:p></table:table-cell>
      <table:table-cell office:value-type="string" office:string-value="from the attribute"><text:p>shown</text:p></table:table-cell>
      <table:table-cell><text:p>no value type</text:p></table:table-cell>
      <table:table-cell office:value-type="string"><text:p/></table:table-cell>
    </table:table-row>
  </table:table>)x";
  // In the third row the annotation adds nothing, text:s with c=3 gives three spaces, and text:tab
  // gives a tab. Each further paragraph or line-break gives a newline, and the trailing text:s
  // leaves no space after break. office:string-value wins over the shown text. A cell with no
  // value type still gives its paragraph, and the cell with an empty paragraph adds no entry to
  // the row.
  EXPECT_EQ(answer_of(ods_of(table)), json::parse(R"json([{"name": "Kinds", "rows": [
      ["3.141593", "0.25", "12.5", "true"],
      ["2024-03-05", "2024-03-05T14:30:59", "PT36H00M00S", "#DIV/0!"],
      ["first   para\ttab\nsecond link\nbreak", "from the attribute", "no value type"]], "cut": false}])json"));
}

// The rows of Places add up to the whole grid: 1 header row + 3 + 2 + 1048570 = 1048576. Header
// rows and nested row groups are read as ordinary rows. Rows with no value, however many times
// they repeat, give no row in the answer.
TEST(OdsReader, PlacesCoveredCellsGroupsAndRepeats) {
  const std::string tables = R"x(
  <table:table table:name="Places">
    <table:table-header-rows>
      <table:table-row><table:table-cell table:number-columns-spanned="2" office:value-type="string"><text:p>merged</text:p></table:table-cell><table:covered-table-cell/><table:table-cell office:value-type="float" office:value="1"/></table:table-row>
    </table:table-header-rows>
    <table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="1020"/></table:table-row>
    <table:table-row-group><table:table-row-group>
      <table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2"/><table:table-cell office:value-type="float" office:value="2" table:number-columns-repeated="2"/></table:table-row>
    </table:table-row-group></table:table-row-group>
    <table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>
  </table:table>
  <table:table table:name="Covered value"><table:table-row><table:covered-table-cell office:value-type="string"><text:p>hidden by a merge</text:p></table:covered-table-cell></table:table-row></table:table>
  <table:table table:name="Empty"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table>
  <table:table table:name="Past the grid"><table:table-row table:number-rows-repeated="1048576"><table:table-cell/></table:table-row><table:table-row><table:table-cell office:value-type="float" office:value="1"/></table:table-row></table:table>
  <table:table table:name="Bad number"><table:table-row><table:table-cell office:value-type="float" office:value="one"/></table:table-row></table:table>
  <table:table table:name="Last"><table:table-row><table:table-cell office:value-type="boolean" office:boolean-value="false"/></table:table-row></table:table>)x";
  // The covered cell after the merged one keeps its column with an empty text, while a covered
  // cell that carries a value gives that value. Empty, Past the grid (its one value lies in row
  // 1048577) and Bad number (a float written as one) end with no cell and are left out. Reading
  // still goes on to Last.
  EXPECT_EQ(answer_of(ods_of(tables)), json::parse(R"json([
      {"name": "Places", "rows": [["merged", "", "1"], ["", "", "2", "2"], ["", "", "2", "2"]], "cut": false},
      {"name": "Covered value", "rows": [["hidden by a merge"]], "cut": false},
      {"name": "Last", "rows": [["false"]], "cut": false}])json"));
}

TEST(OdsReader, TheCellBudgetEndsTheAnswer) {
  // Every cell of the grid holds 1: only the rows the budget allows are
  // made, and the sheet after it is not read.
  const std::string tables =
      R"(<table:table table:name="Full"><table:table-row table:number-rows-repeated="1048576">)"
      R"(<table:table-cell table:number-columns-repeated="16384" office:value-type="float" office:value="1"/>)"
      R"(</table:table-row></table:table>)"
      R"(<table:table table:name="After"><table:table-row><table:table-cell office:value-type="float" office:value="2"/>)"
      R"(</table:table-row></table:table>)";
  // workbook_rows is called directly here, rather than through answer_of, so that cut and the row
  // sizes can be checked on the Sheet itself.
  auto sheets = workbook_rows(ods_of(tables));
  ASSERT_TRUE(sheets.has_value()) << sheets.error();
  ASSERT_EQ(sheets->size(), 1u);
  const Sheet& full = sheets->front();
  EXPECT_EQ(full.name, "Full");
  EXPECT_TRUE(full.cut);
  // Rows of all 16384 columns are kept up to the budget, so the kept count is the budget divided
  // by the grid width, and the last row kept is complete.
  EXPECT_EQ(full.rows.size(), kAnswerCells / kGridColumns);
  EXPECT_EQ(full.rows.back().size(), kGridColumns);
  EXPECT_EQ(full.rows.back().back(), "1");
}

// A package whose mimetype names a text document and whose body holds office:text, not a
// spreadsheet, must be refused with the format error.
TEST(OdsReader, NotASpreadsheet) {
  const std::string text_document =
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0">)"
      R"(<office:body><office:text/></office:body></office:document-content>)";
  auto odt =
      testing::zip_of({{"mimetype", "application/vnd.oasis.opendocument.text", false}, {"content.xml", text_document}});
  EXPECT_EQ(workbook_rows(odt).error(), "This spreadsheet could not be opened: Cannot detect file format");
}

}  // namespace
}  // namespace tessaly
