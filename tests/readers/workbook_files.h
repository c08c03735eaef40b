#pragma once
// Workbooks for the reader tests: the committed fixtures (fixtures/, written
// by make_fixtures.py), small xlsx and ods packages written by hand, and the
// answer of workbook_rows as JSON for comparing.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bytes.h"
#include "readers/workbooks/workbook.h"

namespace tessaly::testing {

Bytes fixture(const std::string& name);

// The sheets as read_sheets writes them, or the error text as a JSON string.
nlohmann::json answer(const Result<std::vector<Sheet>>& sheets);
inline nlohmann::json answer_of(const Bytes& bytes) { return answer(workbook_rows(bytes)); }

inline constexpr const char* kSpreadsheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A worksheet part holding these rows ("<row>...</row>" elements).
std::string worksheet(const std::string& rows);

// An xlsx package: each sheet (name, worksheet part) in order under
// xl/worksheets/sheetN.xml, with the shared strings (their <si> items) and
// the style sheet's inner XML when given.
struct XlsxSheet {
  std::string name;
  std::string part;
  std::string attributes = "";  // more attributes of its <sheet> element
};
Bytes xlsx_of(const std::vector<XlsxSheet>& sheets, const std::string& shared_items = "",
              const std::string& styles = "", const std::string& workbook_properties = "");

// An ods package whose content.xml holds these tables ("<table:table>...").
Bytes ods_of(const std::string& tables);

}  // namespace tessaly::testing
