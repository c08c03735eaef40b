/*
 * Decodes the texts of xlsx string items and loads the shared strings table. decode_xml_escapes
 * turns "_xHHHH_" escapes into UTF-8, and string_item_text joins an item's text elements and runs
 * and then decodes them. XlsxSharedStrings::read runs every <si> through it and keeps each text as
 * a view: into the parsed part when it needed no change, or into a stored copy otherwise.
 */
#include "readers/workbooks/xlsx_strings.h"

#include "core/encoding.h"
#include "readers/workbooks/utf16_text.h"

namespace tessaly {

namespace {

// Transitional first, then strict; spreadsheet_prefix returns the first one declared.
constexpr std::string_view kSpreadsheetNamespaces[] = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main",
};

// The code unit of an escape "_xHHHH_" at `at`, or -1.
int escape_at(std::string_view text, std::size_t at) {
  // An escape needs seven characters: "_x", four hex digits and "_".
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return -1;
  auto bytes = from_hex(text.substr(at + 2, 4));
  if (!bytes) return -1;
  // The two bytes form one UTF-16 code unit, high byte first: "_x000D_" gives 0x000D.
  return (*bytes)[0] << 8 | (*bytes)[1];
}

}  // namespace

std::optional<std::string> spreadsheet_prefix(pugi::xml_node root) {
  for (std::string_view uri : kSpreadsheetNamespaces) {
    if (auto prefix = namespace_prefix(root, uri)) return prefix;
  }
  return std::nullopt;
}

XlsxNames::XlsxNames(std::string_view prefix)
    : t(qualified_name(prefix, "t")),
      r(qualified_name(prefix, "r")),
      rph(qualified_name(prefix, "rPh")),
      si(qualified_name(prefix, "si")),
      is(qualified_name(prefix, "is")),
      v(qualified_name(prefix, "v")),
      row(qualified_name(prefix, "row")),
      c(qualified_name(prefix, "c")),
      sheet_data(qualified_name(prefix, "sheetData")) {}

std::string_view decode_xml_escapes(std::string_view text, std::string& scratch) {
  std::size_t first = text.find("_x");
  while (first != std::string_view::npos && escape_at(text, first) < 0) first = text.find("_x", first + 1);
  if (first == std::string_view::npos) return text;
  scratch.assign(text.substr(0, first));
  // Consecutive escapes are gathered before conversion, so a surrogate pair written as two escapes
  // becomes one character.
  std::u16string units;
  for (std::size_t i = first; i < text.size();) {
    int unit = escape_at(text, i);
    if (unit >= 0) {
      units += static_cast<char16_t>(unit);
      i += 7;
      continue;
    }
    if (!units.empty()) {
      append_utf16(scratch, units);
      units.clear();
    }
    scratch += text[i++];
  }
  // Flushes the units of escapes that end the text.
  append_utf16(scratch, units);
  return scratch;
}

std::string_view string_item_text(pugi::xml_node item, const XlsxNames& names, std::string& scratch) {
  // The common case: one text element and nothing else.
  pugi::xml_node only = item.first_child();
  if (only && !only.next_sibling() && names.t == only.name()) return decode_xml_escapes(only.child_value(), scratch);

  std::string joined;
  for (pugi::xml_node part : item.children()) {
    if (names.t == part.name()) {
      joined += part.child_value();
    } else if (names.r == part.name()) {
      // Only a run's first text element is taken; rPh and any other element add nothing.
      joined += part.child(names.t.c_str()).child_value();
    }
  }
  std::string decoded;
  std::string_view text = decode_xml_escapes(joined, decoded);
  // decode_xml_escapes returns its scratch only when it decoded something, else the joined text
  // itself; either way the result ends up in scratch.
  if (text.data() == decoded.data())
    scratch = std::move(decoded);
  else
    scratch = std::move(joined);
  return scratch;
}

ReadResult<std::unique_ptr<XlsxSharedStrings>> XlsxSharedStrings::read(const ZipArchive& archive, std::string_view part,
                                                                       InflateBudget& budget) {
  auto strings = std::make_unique<XlsxSharedStrings>();
  auto xml = read_xml_part(archive, part, budget, XmlText::element_values);
  if (!xml) return std::unexpected(xml.error());
  if (!*xml) return strings;  // no table: a cell that refers to one is damage
  // The part stays in the table because items view its text.
  strings->part_ = std::move(*xml);
  pugi::xml_node root = strings->part_->root();
  auto prefix = spreadsheet_prefix(root);
  if (!prefix || root.name() != qualified_name(*prefix, "sst")) return std::unexpected(ReadFailure::damaged);
  XlsxNames names(*prefix);
  std::string scratch;
  for (pugi::xml_node item : root.children(names.si.c_str())) {
    std::string_view text = string_item_text(item, names, scratch);
    // A text built in scratch moves into built_, a deque whose elements keep their addresses as
    // more are added, and the view is pointed at the moved string.
    if (text.data() == scratch.data()) text = strings->built_.emplace_back(std::move(scratch));
    strings->items_.push_back(text);
    // Resets the moved-from scratch before the next item.
    scratch.clear();
  }
  return strings;
}

}  // namespace tessaly
