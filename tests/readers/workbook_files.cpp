/*
 * Builds inputs for the workbook reader tests and turns their answers into JSON. fixture loads a
 * committed file found from this source's own path, while worksheet, xlsx_of and ods_of assemble
 * packages in memory through zip_of. xlsx_of links the workbook, each sheet and the optional
 * shared-strings and styles parts by relationship ids, so a reader can follow them as in a real
 * file. answer flattens a read result, failure included, into one JSON value, so a test compares
 * the whole answer at once.
 */
#include "workbook_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zip_builder.h"

namespace tessaly::testing {

Bytes fixture(const std::string& name) {
  // The path comes from __FILE__, so fixtures are found beside this source whatever the working
  // directory of the test run.
  auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + path.string());
  // Binary mode and the stream-buffer iterators read every byte unchanged, line endings included.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json answer(const Result<std::vector<Sheet>>& sheets) {
  // A failure becomes its error text alone, so tests compare it with json(text) just as they
  // compare sheets.
  if (!sheets) return sheets.error();
  auto out = nlohmann::json::array();
  for (const auto& sheet : *sheets) {
    out.push_back({{"name", sheet.name}, {"rows", sheet.rows}, {"cut", sheet.cut}});
  }
  return out;
}

std::string worksheet(const std::string& rows) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{}"><sheetData>{}</sheetData></worksheet>)",
      kSpreadsheetMain, rows);
}

Bytes xlsx_of(const std::vector<XlsxSheet>& sheets, const std::string& shared_items, const std::string& styles,
              const std::string& workbook_properties) {
  const std::string rel_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<ZipEntry> parts;
  parts.push_back({"_rels/.rels",
                   fmt::format(R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                               R"(<Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.xml"/>)"
                               R"(</Relationships>)",
                               rel_type)});
  std::string workbook =
      fmt::format(R"(<workbook xmlns="{}" xmlns:r="{}">{}<sheets>)", kSpreadsheetMain, rel_type, workbook_properties);
  std::string rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // Sheet i gets sheetId i + 1 and the relationship id rId(i + 1), which points at
  // worksheets/sheet(i + 1).xml, relative to xl/. For example, the second sheet is rId2, which
  // targets xl/worksheets/sheet2.xml.
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The name and attributes go in as given, so they must already be valid attribute text.
    workbook += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}" {}/>)", sheets[i].name, i + 1, i + 1,
                            sheets[i].attributes);
    rels += fmt::format(R"(<Relationship Id="rId{}" Type="{}/worksheet" Target="worksheets/sheet{}.xml"/>)", i + 1,
                        rel_type, i + 1);
    parts.push_back({fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets[i].part});
  }
  workbook += "</sheets></workbook>";
  // The shared-strings and styles parts are added only when their content is non-empty. Their ids,
  // rIdS and rIdT, cannot clash with the numbered sheet ids.
  if (!shared_items.empty()) {
    rels += fmt::format(R"(<Relationship Id="rIdS" Type="{}/sharedStrings" Target="sharedStrings.xml"/>)", rel_type);
    parts.push_back(
        {"xl/sharedStrings.xml", fmt::format(R"(<sst xmlns="{}">{}</sst>)", kSpreadsheetMain, shared_items)});
  }
  if (!styles.empty()) {
    rels += fmt::format(R"(<Relationship Id="rIdT" Type="{}/styles" Target="styles.xml"/>)", rel_type);
    parts.push_back(
        {"xl/styles.xml", fmt::format(R"(<styleSheet xmlns="{}">{}</styleSheet>)", kSpreadsheetMain, styles)});
  }
  // The relationships are closed only after the optional parts have been added.
  rels += "</Relationships>";
  parts.push_back({"xl/workbook.xml", workbook});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels});
  return zip_of(parts);
}

Bytes ods_of(const std::string& tables) {
  std::string content = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                        R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
                        R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" )"
                        R"(office:version="1.3"><office:body><office:spreadsheet>)" +
                        tables + "</office:spreadsheet></office:body></office:document-content>";
  // The mimetype entry comes first and is not deflated, as OpenDocument packages place it. The
  // manifest is an empty element.
  return zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                 {"content.xml", content},
                 {"META-INF/manifest.xml", "<manifest/>"}});
}

}  // namespace tessaly::testing
