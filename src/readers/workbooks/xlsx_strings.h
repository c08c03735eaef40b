#pragma once
// Texts of an xlsx workbook: the shared strings part and the string items
// (shared or inline) that hold a cell's text.
//
// A string item's text is its own text element followed by the text of each
// rich-text run; phonetic runs (furigana) are left out. The "_xHHHH_"
// escapes with which the format writes characters XML cannot hold are
// decoded ("_x000D_" is a carriage return, "_x005F_" escapes an underscore).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "readers/workbooks/xml_part.h"

namespace tessaly {

// The prefix of the spreadsheet namespace (transitional or strict) as the
// root element of one part declares it.
std::optional<std::string> spreadsheet_prefix(pugi::xml_node root);

// Element names of the spreadsheet namespace under one part's prefix.
struct XlsxNames {
  explicit XlsxNames(std::string_view prefix);
  std::string t, r, rph, si, is, v, row, c, sheet_data;
};

// The text of a string item (<si> or <is>). Points into the part when it is
// one text without escapes, else into `scratch`.
std::string_view string_item_text(pugi::xml_node item, const XlsxNames& names, std::string& scratch);

// "_xHHHH_" escapes decoded; the text unchanged when it holds none.
std::string_view decode_xml_escapes(std::string_view text, std::string& scratch);

class XlsxSharedStrings {
 public:
  // Damaged when the part is not a shared strings table.
  static ReadResult<std::unique_ptr<XlsxSharedStrings>> read(const ZipArchive& archive, std::string_view part,
                                                             InflateBudget& budget);
  std::size_t size() const { return items_.size(); }
  std::string_view operator[](std::size_t index) const { return items_[index]; }

 private:
  std::unique_ptr<XmlPart> part_;
  std::vector<std::string_view> items_;
  std::deque<std::string> built_;  // items that are not one plain text
};

}  // namespace tessaly
