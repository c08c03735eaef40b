/*
 * Builds BIFF12 records and the parts of an xlsb package, so a test can lay out each record by
 * hand and also write ones that are wrong. Each record is a varint type and a varint length
 * followed by its data; cell helpers put a column and style in front of their value. worksheet and
 * chartsheet wrap data records into sheet parts. package then writes workbook.bin with one bundle
 * per sheet, sharedStrings.bin, and styles.bin with the formats, one font, one cell style and the
 * cell formats. It adds the content types and relationships and zips it all. Sheet i always gets
 * part sheet{i+1}.bin and relationship rId{i+1}.
 */
#include "xlsb_writer.h"

#include <fmt/format.h>

#include "little_endian.h"
#include "zip_builder.h"

namespace tessaly::testing::xlsb {

using little_endian::f64;
using little_endian::u16;
using little_endian::u32;
using little_endian::u8;

namespace {

enum : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellText = 6,
  kCellShared = 7,
  kFormulaText = 8,
  kFormulaReal = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSstItem = 19,
  kFormat = 44,
  kXf = 47,
  kCellRichText = 62,
  kBeginSheet = 129,
  kEndSheet = 130,
  kBeginBook = 131,
  kEndBook = 132,
  kBeginBundles = 143,
  kEndBundles = 144,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kWorkbookProperties = 153,
  kBundledSheet = 156,
  kBeginSst = 159,
  kEndSst = 160,
  kBeginStyleSheet = 278,
  kEndStyleSheet = 279,
  kBeginFormats = 615,
  kEndFormats = 616,
  kBeginCellFormats = 617,
  kEndCellFormats = 618,
  kBeginChartSheet = 427,
  kEndChartSheet = 428,
  kFont = 43,
  kBeginFonts = 611,
  kEndFonts = 612,
  kBeginCellStyleFormats = 626,
  kEndCellStyleFormats = 627,
};

// Formula tokens: constants, so each formula is "=" and its own result.
enum : std::uint8_t { kPtgString = 0x17, kPtgError = 0x1C, kPtgBool = 0x1D, kPtgNumber = 0x1F };

// A 32-bit count of UTF-16 code units and then the units. A character outside the BMP counts as
// two, such as the emoji in the cell test.
void wide(Bytes& out, const std::u16string& text) {
  u32(out, static_cast<std::uint32_t>(text.size()));
  for (char16_t c : text) u16(out, c);
}
// Seven bits a byte, low bits first, with the high bit set while more bytes follow. For example,
// 278 gives 0x96 then 0x02. Zero still writes one byte because of the do-while.
void varint(Bytes& out, std::uint32_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? b | 0x80 : b);
  } while (v);
}

Bytes cell(std::uint32_t column, std::uint32_t style) {
  Bytes data;
  u32(data, column);
  // The style index keeps only 24 bits, so the top byte of the field is always zero.
  u32(data, style & 0xFFFFFF);
  return data;
}

Bytes concat(const std::vector<Bytes>& records) {
  Bytes out;
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Both type and length are varints, so a record header takes two bytes or more: type 6 with 64
// bytes of data starts 0x06 0x40.
Bytes record(std::uint32_t type, const Bytes& data) {
  Bytes out;
  varint(out, type);
  varint(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// The header data is 17 bytes: the row index, a cell format, a height, flags, one zero byte and a
// zero span count. Cells that follow belong to this row until the next header.
Bytes row(std::uint32_t index) {
  Bytes data;
  u32(data, index);
  u32(data, 0);    // cell format of the row
  u16(data, 300);  // height
  u16(data, 0);    // flags
  u8(data, 0);
  u32(data, 0);  // no column spans
  return record(kRowHeader, data);
}

Bytes real(std::uint32_t column, double value, std::uint32_t style) {
  Bytes data = cell(column, style);
  f64(data, value);
  return record(kCellReal, data);
}

Bytes rk(std::uint32_t column, std::uint32_t value, std::uint32_t style) {
  Bytes data = cell(column, style);
  u32(data, value);
  return record(kCellRk, data);
}

Bytes text(std::uint32_t column, const std::u16string& value) {
  Bytes data = cell(column, 0);
  wide(data, value);
  return record(kCellText, data);
}

// After the text come a run count of 1 and one run of two 16-bit zeros.
Bytes rich_text(std::uint32_t column, const std::u16string& value) {
  Bytes data = cell(column, 0);
  u8(data, 0x01);  // rich: one run follows
  wide(data, value);
  u32(data, 1);
  u16(data, 0);
  u16(data, 0);
  return record(kCellRichText, data);
}

// The index points into Workbook::strings, in the order they are written to the shared string
// table.
Bytes shared(std::uint32_t column, std::uint32_t index, std::uint32_t style) {
  Bytes data = cell(column, style);
  u32(data, index);
  return record(kCellShared, data);
}

Bytes boolean(std::uint32_t column, bool value) {
  Bytes data = cell(column, 0);
  u8(data, value ? 1 : 0);
  return record(kCellBool, data);
}

Bytes error(std::uint32_t column, std::uint8_t code) {
  Bytes data = cell(column, 0);
  u8(data, code);
  return record(kCellError, data);
}

Bytes blank(std::uint32_t column, std::uint32_t style) { return record(kCellBlank, cell(column, style)); }

namespace {
// The flags and the parsed formula that follow a formula's value.
void formula_tail(Bytes& data, const Bytes& tokens) {
  // The token length comes next, and the reader finds the extra-data count by it.
  u16(data, 0);  // flags
  u32(data, static_cast<std::uint32_t>(tokens.size()));
  data.insert(data.end(), tokens.begin(), tokens.end());
  u32(data, 0);  // no extra data
}
}  // namespace

Bytes formula_real(std::uint32_t column, double value, std::uint32_t style) {
  Bytes data = cell(column, style);
  f64(data, value);
  Bytes tokens{kPtgNumber};
  f64(tokens, value);
  formula_tail(data, tokens);
  return record(kFormulaReal, data);
}

Bytes formula_text(std::uint32_t column, const std::u16string& value) {
  Bytes data = cell(column, 0);
  wide(data, value);
  Bytes tokens{kPtgString};
  // The token's length is 16 bits, unlike the 32-bit count that wide writes for the cached value
  // above it.
  u16(tokens, static_cast<std::uint16_t>(value.size()));
  for (char16_t c : value) u16(tokens, c);
  formula_tail(data, tokens);
  return record(kFormulaText, data);
}

Bytes formula_boolean(std::uint32_t column, bool value) {
  Bytes data = cell(column, 0);
  u8(data, value ? 1 : 0);
  formula_tail(data, {kPtgBool, static_cast<std::uint8_t>(value ? 1 : 0)});
  return record(kFormulaBool, data);
}

Bytes formula_error(std::uint32_t column, std::uint8_t code) {
  Bytes data = cell(column, 0);
  u8(data, code);
  formula_tail(data, {kPtgError, code});
  return record(kFormulaError, data);
}

Bytes worksheet(const std::vector<Bytes>& data) {
  // Data records sit between the sheet-data begin and end records, and rows must come before their
  // cells.
  std::vector<Bytes> records{record(kBeginSheet, {}), record(kBeginSheetData, {})};
  records.insert(records.end(), data.begin(), data.end());
  records.push_back(record(kEndSheetData, {}));
  records.push_back(record(kEndSheet, {}));
  return concat(records);
}

Bytes chartsheet() { return concat({record(kBeginChartSheet, {}), record(kEndChartSheet, {})}); }

Bytes package(const Workbook& book) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<ZipEntry> parts;
  std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Override PartName="/xl/workbook.bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>)"
      R"(<Override PartName="/xl/styles.bin" ContentType="application/vnd.ms-excel.styles"/>)"
      R"(<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>)";
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";

  Bytes properties;
  // The first field's value 1 tells the reader that serials count from 1904.
  u32(properties, book.epoch_1904 ? 1 : 0);
  u32(properties, 0);  // theme version
  wide(properties, u"");
  std::vector<Bytes> workbook{record(kBeginBook, {}), record(kWorkbookProperties, properties),
                              record(kBeginBundles, {})};
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const auto& sheet = book.sheets[i];
    const bool chart = sheet.chart;
    // Part names number sheets from 1 in the order given, whether they are worksheets or chart
    // sheets.
    const std::string part = fmt::format("{}/sheet{}.bin", chart ? "chartsheets" : "worksheets", i + 1);
    Bytes bundle;
    // The state comes from Sheet::state, then the sheet id i+1, the relationship id and the name.
    u32(bundle, sheet.state);
    u32(bundle, static_cast<std::uint32_t>(i + 1));
    std::u16string id = u"rId";
    // std::to_string gives narrow digits; ASCII digits widen one to one into char16_t.
    for (char digit : std::to_string(i + 1)) id += static_cast<char16_t>(digit);
    wide(bundle, id);
    wide(bundle, sheet.name);
    workbook.push_back(record(kBundledSheet, bundle));
    rels += fmt::format(R"(<Relationship Id="rId{}" Type="{}/{}" Target="{}"/>)", i + 1, rel,
                        chart ? "chartsheet" : "worksheet", part);
    types += fmt::format(R"(<Override PartName="/xl/{}" ContentType="application/vnd.ms-excel.{}"/>)", part,
                         chart ? "chartsheet" : "worksheet");
    parts.push_back({"xl/" + part, as_text(sheet.part)});
  }
  workbook.push_back(record(kEndBundles, {}));
  workbook.push_back(record(kEndBook, {}));

  Bytes sst_header;
  // The same count is written twice, once as the total and once as the number of unique strings.
  u32(sst_header, static_cast<std::uint32_t>(book.strings.size()));
  u32(sst_header, static_cast<std::uint32_t>(book.strings.size()));
  std::vector<Bytes> sst{record(kBeginSst, sst_header)};
  for (const auto& s : book.strings) {
    Bytes item;
    // A flag byte of 0 marks a plain string with no runs or phonetic data.
    u8(item, 0);
    wide(item, s);
    sst.push_back(record(kSstItem, item));
  }
  sst.push_back(record(kEndSst, {}));

  Bytes count;
  std::vector<Bytes> styles{record(kBeginStyleSheet, {})};
  u32(count, static_cast<std::uint32_t>(book.formats.size()));
  styles.push_back(record(kBeginFormats, count));
  for (const auto& [id, code] : book.formats) {
    Bytes f;
    u16(f, id);
    wide(f, code);
    styles.push_back(record(kFormat, f));
  }
  styles.push_back(record(kEndFormats, {}));
  // One font and one cell style, which other readers need before they apply
  // the cell formats.
  Bytes one;
  // A count of 1 that serves as the header for both the fonts list and the cell style list.
  u32(one, 1);
  Bytes font;
  u16(font, 220);  // height in twentieths of a point
  u16(font, 0);    // flags
  u16(font, 400);  // weight
  u16(font, 0);    // super- or subscript
  u8(font, 0);     // underline
  u8(font, 2);     // family
  u8(font, 0);     // character set
  u8(font, 0);
  for (std::uint8_t b : {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}) u8(font, b);  // colour
  u8(font, 2);                                                                          // scheme
  wide(font, u"Calibri");
  styles.push_back(record(kBeginFonts, one));
  styles.push_back(record(kFont, font));
  styles.push_back(record(kEndFonts, {}));
  Bytes style_xf;
  // Each cell format below names this one cell style, index 0, as its parent.
  u16(style_xf, 0xFFFF);  // a cell style has no parent
  u16(style_xf, 0);
  for (int i = 0; i < 12; ++i) u8(style_xf, 0);
  styles.push_back(record(kBeginCellStyleFormats, one));
  styles.push_back(record(kXf, style_xf));
  styles.push_back(record(kEndCellStyleFormats, {}));
  count.clear();
  u32(count, static_cast<std::uint32_t>(book.cell_formats.size()));
  styles.push_back(record(kBeginCellFormats, count));
  // The cell formats are written in order, so a cell's style n reads the nth of them. For example,
  // with {0, 14, 164, 2}, style 2 gets format 164.
  for (std::uint16_t id : book.cell_formats) {
    Bytes xf;
    u16(xf, 0);   // parent
    u16(xf, id);  // number format
    for (int i = 0; i < 12; ++i) u8(xf, 0);
    styles.push_back(record(kXf, xf));
  }
  styles.push_back(record(kEndCellFormats, {}));
  styles.push_back(record(kEndStyleSheet, {}));

  // These ids are named apart from the sheets' rId1, rId2 and so on, so they never clash.
  rels += fmt::format(R"(<Relationship Id="rIdS" Type="{}/sharedStrings" Target="sharedStrings.bin"/>)", rel);
  rels += fmt::format(R"(<Relationship Id="rIdT" Type="{}/styles" Target="styles.bin"/>)", rel);
  rels += "</Relationships>";
  types += "</Types>";
  parts.push_back({"[Content_Types].xml", types});
  parts.push_back({"_rels/.rels",
                   fmt::format(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                               R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.bin"/>)"
                               R"(</Relationships>)",
                               rel)});
  parts.push_back({"xl/workbook.bin", as_text(concat(workbook))});
  parts.push_back({"xl/_rels/workbook.bin.rels", rels});
  parts.push_back({"xl/sharedStrings.bin", as_text(concat(sst))});
  parts.push_back({"xl/styles.bin", as_text(concat(styles))});
  // Entries go into the archive in the order pushed: the sheet parts first, then the content
  // types, the relationships and the workbook, string and style parts.
  return zip_of(parts);
}

}  // namespace tessaly::testing::xlsb
