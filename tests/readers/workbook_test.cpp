// workbook_rows across the kinds: one workbook written in all four gives one
// answer, the kind comes from the content alone, and size limits are never
// reported as an unknown file.
#include <gtest/gtest.h>

#include "readers/workbooks/workbook.h"
#include "readers/zip_archive.h"
#include "workbook_files.h"
#include "xls_writer.h"
#include "xlsb_writer.h"
#include "zip_builder.h"

namespace tessaly {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::fixture;
namespace xlsb = testing::xlsb;

// This is the exact answer for bytes that no reader takes. It is compared as a JSON string, since
// answer turns an error into its text.
const char* kUnknown = "This spreadsheet could not be opened: Cannot detect file format";

// The ods reads typed values rather than the shown text: the date comes from office:date-value,
// the float from office:value ("3.14" is shown, 3.141593 is expected), and booleans from
// office:boolean-value. The row of four repeated empty cells leaves no row. In Notes, the empty
// first row and the empty leading cell are both dropped, so the sheet is just "second sheet".
Bytes ledger_ods() {
  return testing::ods_of(R"x(
    <table:table table:name="Ledger">
      <table:table-row>
        <table:table-cell office:value-type="string"><text:p>Item</text:p></table:table-cell>
        <table:table-cell office:value-type="string"><text:p>Date</text:p></table:table-cell>
        <table:table-cell office:value-type="string"><text:p>Amount</text:p></table:table-cell>
        <table:table-cell office:value-type="string"><text:p>Paid</text:p></table:table-cell>
      </table:table-row>
      <table:table-row>
        <table:table-cell office:value-type="string"><text:p>Rent</text:p></table:table-cell>
        <table:table-cell office:value-type="date" office:date-value="2024-03-01"><text:p>01/03/24</text:p></table:table-cell>
        <table:table-cell office:value-type="float" office:value="1200"><text:p>1200</text:p></table:table-cell>
        <table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>
      </table:table-row>
      <table:table-row>
        <table:table-cell office:value-type="string"><text:p>Café crème</text:p></table:table-cell>
        <table:table-cell office:value-type="date" office:date-value="2024-03-05"><text:p>05/03/24</text:p></table:table-cell>
        <table:table-cell office:value-type="float" office:value="3.14159265"><text:p>3.14</text:p></table:table-cell>
        <table:table-cell office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p></table:table-cell>
      </table:table-row>
      <table:table-row><table:table-cell table:number-columns-repeated="4"/></table:table-row>
      <table:table-row>
        <table:table-cell office:value-type="string"><text:p>Total</text:p></table:table-cell>
        <table:table-cell/>
        <table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>
      </table:table-row>
    </table:table>
    <table:table table:name="Notes">
      <table:table-row table:number-rows-repeated="1"><table:table-cell/></table:table-row>
      <table:table-row><table:table-cell/><table:table-cell office:value-type="string"><text:p>second sheet</text:p></table:table-cell></table:table-row>
    </table:table>)x");
}

// The third argument of real picks cell format 1, which cell_formats maps to custom format 164.
// That turns the serials 45352 and 45356 into the expected 2024-03-01 and 2024-03-05. The rk value
// reads as "1200" and error 0x07 as "#DIV/0!". Row 3 is never written, which matches the ods's
// empty row.
Bytes ledger_xlsb() {
  xlsb::Workbook book;
  book.strings = {u"Item", u"Date", u"Amount", u"Paid", u"Rent", u"Caf\u00e9 cr\u00e8me", u"Total"};
  book.formats = {{164, u"yyyy-mm-dd"}};
  book.cell_formats = {0, 164};
  book.sheets.push_back({u"Ledger", xlsb::worksheet({
                                        xlsb::row(0),
                                        xlsb::shared(0, 0),
                                        xlsb::shared(1, 1),
                                        xlsb::shared(2, 2),
                                        xlsb::shared(3, 3),
                                        xlsb::row(1),
                                        xlsb::shared(0, 4),
                                        xlsb::real(1, 45352, 1),
                                        xlsb::rk(2, (1200u << 2) | 2),
                                        xlsb::boolean(3, true),
                                        xlsb::row(2),
                                        xlsb::shared(0, 5),
                                        xlsb::real(1, 45356, 1),
                                        xlsb::real(2, 3.14159265),
                                        xlsb::boolean(3, false),
                                        xlsb::row(4),
                                        xlsb::shared(0, 6),
                                        xlsb::error(2, 0x07),
                                    })});
  // Only row 1, column 1 holds a value, so the answer keeps just that cell, as for the ods.
  book.sheets.push_back({u"Notes", xlsb::worksheet({xlsb::row(1), xlsb::text(1, u"second sheet")})});
  return xlsb::package(book);
}

TEST(Workbook, OneWorkbookInEveryKindGivesOneAnswer) {
  // 1200 prints without a fraction and the long float with six decimals. The Total row ends at its
  // last non-empty cell, so it has three cells, not four.
  const json expected = json::parse(R"json([
      {"name": "Ledger", "rows": [
        ["Item", "Date", "Amount", "Paid"],
        ["Rent", "2024-03-01", "1200", "true"],
        ["Caf\u00e9 cr\u00e8me", "2024-03-05", "3.141593", "false"],
        ["Total", "", "#DIV/0!"]], "cut": false},
      {"name": "Notes", "rows": [["second sheet"]], "cut": false}])json");
  // xlsx and xls come from committed fixtures, while xlsb and ods are built in this file.
  EXPECT_EQ(answer_of(fixture("ledger.xlsx")), expected) << "xlsx";
  EXPECT_EQ(answer_of(fixture("ledger.xls")), expected) << "xls";
  EXPECT_EQ(answer_of(ledger_xlsb()), expected) << "xlsb";
  EXPECT_EQ(answer_of(ledger_ods()), expected) << "ods";
}

TEST(Workbook, KindsComeFromTheContent) {
  const Bytes word = testing::zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:t>x</w:t>"}});
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  const Bytes not_a_workbook_inside = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 1, 2, 3};
  const std::pair<const char*, Bytes> others[] = {
      {"a Word file", word},
      {"a CSV file", to_bytes("Item,Amount\nRent,1200\n")},
      {"an image", png},
      {"nothing", Bytes{}},
      {"a compound file without a workbook", not_a_workbook_inside},
      {"a ZIP package of nothing", testing::zip_of({})},
  };
  // Being a ZIP package or a compound file is not enough: without a workbook inside, each input
  // gets the same unknown-format text. No file name or extension is passed, so the kind can only
  // come from the bytes.
  for (const auto& [what, bytes] : others) EXPECT_EQ(answer_of(bytes), json(kUnknown)) << what;
}

// A workbook saved with a password, in each form a password takes, says so
// rather than that its kind is unknown.
TEST(Workbook, ProtectedWorkbooksSaySo) {
  namespace xls = testing::xls;
  // With both streams the package is answered as protected, before any workbook inside could be
  // looked for. The label notes that one sealed form stands for both xlsx and xlsb.
  const Bytes sealed = xls::compound_file_of({{"EncryptionInfo", Bytes(64, 4)}, {"EncryptedPackage", Bytes(512, 7)}});
  std::vector<testing::ZipEntry> xlsx_parts;
  // Every part of the xlsx is stored (not deflated) and flagged as encrypted, so none of them can
  // be read.
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/worksheets/sheet1.xml"})
    xlsx_parts.push_back({.name = name, .content = std::string(200, 'x'), .deflate = false, .encrypted = true});
  // The ods keeps a readable mimetype, while content.xml holds bytes that are no XML and the
  // manifest lists encryption data for it. Together these give the protected answer, not an
  // unreadable one.
  const Bytes ods = testing::zip_of(
      {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
       {"content.xml", std::string(300, '\x9c'), false},
       {"META-INF/manifest.xml",
        R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
        R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>)"
        R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml">)"
        R"(<manifest:encryption-data manifest:checksum-type="SHA1/1K" manifest:checksum="AAAA">)"
        R"(<manifest:algorithm manifest:algorithm-name="Blowfish CFB" manifest:initialisation-vector="AAAA"/>)"
        R"(</manifest:encryption-data></manifest:file-entry></manifest:manifest>)"}});
  const std::pair<const char*, Bytes> locked[] = {
      {"an xls whose records are encrypted",
       xls::compound_file(xls::workbook_stream({.sheets = {{"S", {xls::number(0, 0, 1)}}}, .encrypted = true}))},
      {"an xlsx or xlsb sealed in an encrypted package", sealed},
      {"an xlsx whose ZIP entries are encrypted", testing::zip_of(xlsx_parts)},
      {"an ods whose content is encrypted", ods},
  };
  // Each form must give exactly kWorkbookProtected, never kUnknown.
  for (const auto& [what, bytes] : locked) EXPECT_EQ(answer_of(bytes), json(kWorkbookProtected)) << what;
}

TEST(Workbook, SizeLimitsAreNotUnknownFiles) {
  // A sheet that inflates past the limit fails the whole answer, though a
  // damaged sheet would only be left out.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // This package built by xlsx_of reads normally and gives a one-entry answer. The hand-written
  // entries below list only the sheet "Huge", whose relationship targets huge.xml under xl/.
  Bytes book =
      testing::xlsx_of({{"Small", testing::worksheet("<row><c><v>1</v></c></row>")}, {"Huge", testing::worksheet("")}});
  // The same package with the second sheet replaced by a part of 256 MiB and a byte.
  std::vector<testing::ZipEntry> entries = {
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"a\" Type=\"" +
           rel +
           "/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>"},
      {"xl/workbook.xml", std::string("<workbook xmlns=\"") + testing::kSpreadsheetMain + "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"Huge\" r:id=\"s\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"s\" Type=\"" +
           rel + "/worksheet\" Target=\"huge.xml\"/></Relationships>"},
      {.name = "xl/huge.xml", .content = " ", .repeat = kMaxPartBytes + 1},
  };
  // Even one part past kMaxPartBytes fails the whole read with the size-limit text, never
  // kUnknown.
  EXPECT_EQ(answer_of(testing::zip_of(entries)),
            json("This spreadsheet could not be opened: the workbook is too large to read"));
  EXPECT_EQ(answer_of(book).size(), 1u);
}

}  // namespace
}  // namespace tessaly
