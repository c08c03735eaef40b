/*
 * Reads an xlsx package into a WorkbookReader. open_xlsx builds an XlsxWorkbook and calls open,
 * which finds the workbook part through the package relationships, records each sheet's name and
 * target, and loads the shared strings and cell formats into one WorkbookShared. sheet then parses
 * one sheet part and returns an XlsxSheet that holds a reference to that WorkbookShared, so the
 * workbook must outlive every sheet it hands out. XlsxSheet::walk goes through rows and cells in
 * document order. It places each cell by its own reference or by the one before it, turns it into
 * a Cell through read_cell and passes it to the visitor.
 */
#include "readers/workbooks/xlsx_reader.h"

#include <optional>

#include "readers/workbooks/number_formats.h"
#include "readers/workbooks/package_relationships.h"
#include "readers/workbooks/xlsx_strings.h"
#include "readers/workbooks/xml_numbers.h"
#include "readers/workbooks/xml_part.h"

namespace tessaly {

namespace {

// Used only when the package has no officeDocument relationship.
constexpr std::string_view kDefaultWorkbookPart = "xl/workbook.xml";
// The transitional and strict URIs of the relationships namespace; relationship_id tries them in
// this order.
constexpr std::string_view kRelationshipNamespaces[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
};

// One value that converts to any ReadResult, so every failure path can return it directly.
const auto kDamaged = std::unexpected(ReadFailure::damaged);

// The sheet's r:id, under whatever prefix the relationships namespace has
// where the sheet stands (writers declare it on the root or on each sheet).
std::optional<std::string> relationship_id(pugi::xml_node sheet) {
  // An empty prefix is skipped because an unprefixed "id" attribute is not in the relationships
  // namespace; namespace_prefix also looks at the sheet's ancestors, so a declaration on the root
  // is found.
  for (std::string_view uri : kRelationshipNamespaces) {
    auto prefix = namespace_prefix(sheet, uri);
    if (!prefix || prefix->empty()) continue;
    if (pugi::xml_attribute id = sheet.attribute(qualified_name(*prefix, "id").c_str())) return id.value();
  }
  return std::nullopt;
}

// Only "1" and "true" are true; anything else, including a missing attribute's empty value, is
// false.
bool flag_value(std::string_view value) { return value == "1" || value == "true"; }

// "B7" -> column 1, row 6 (zero-based); a reference without digits names a
// column only. None for anything else or past the grid. Read from the
// attribute's text as it stands, without measuring it first.
struct Reference {
  // Zero-based.
  std::uint64_t column;
  // Empty when the reference names a column only.
  std::optional<std::uint64_t> row;
};
std::optional<Reference> cell_reference(const char* text) {
  const char* p = text;
  std::uint64_t column = 0;
  // Only capital letters make the column, and checking after each letter keeps the value from
  // growing past the grid, so it cannot overflow; "AA" gives 26 + 1 = 27, which becomes column 26.
  for (; *p >= 'A' && *p <= 'Z'; ++p) {
    column = column * 26 + static_cast<std::uint64_t>(*p - 'A' + 1);
    if (column > kGridColumns) return std::nullopt;
  }
  // No letters at all, as in "7" or "b7".
  if (p == text) return std::nullopt;
  Reference ref{column - 1, std::nullopt};
  if (*p == 0) return ref;
  std::uint64_t row = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    row = row * 10 + static_cast<std::uint64_t>(*p - '0');
    // The same bound on rows as on columns keeps the row from overflowing.
    if (row > kGridRows) return std::nullopt;
  }
  // Anything after the digits, or row "0" as in "B0", is refused.
  if (*p != 0 || row == 0) return std::nullopt;
  ref.row = row - 1;
  return ref;
}

// Workbook-wide data that every sheet reads; XlsxWorkbook::open fills it before any sheet exists.
struct WorkbookShared {
  // Null when the workbook has no shared strings relationship, so any "s" cell then damages its
  // sheet.
  std::unique_ptr<XlsxSharedStrings> strings;
  NumberFormats formats;
  bool epoch_1904 = false;
};

class XlsxSheet final : public SheetCells {
 public:
  XlsxSheet(std::unique_ptr<XmlPart> part, std::string_view prefix, const WorkbookShared& shared)
      : part_(std::move(part)), names_(prefix), shared_(shared) {}

  // One pass over the rows' elements and attributes, names compared inline:
  // a sheet of a million cells is walked twice per answer.
  ReadResult<void> walk(CellVisitor& visitor) const override {
    // A missing sheetData gives a null node, and the row loop then runs no times; sheet() already
    // refuses such parts.
    pugi::xml_node data = part_->root().child(names_.sheet_data.c_str());
    std::uint64_t next_row = 0;
    std::string scratch;
    for (pugi::xml_node row = data.first_child(); row; row = row.next_sibling()) {
      if (!same_name(row.name(), names_.row)) continue;
      // Without "r" a row follows the previous one; with "r" the 1-based number becomes
      // zero-based, so r="5" puts the row at index 4 and the next unnumbered row at 5.
      std::uint64_t row_index = next_row;
      if (pugi::xml_attribute r = row.attribute("r")) {
        auto number = whole_number(r.value());
        if (!number || *number == 0 || *number > kGridRows) return kDamaged;
        row_index = *number - 1;
      }
      next_row = row_index + 1;
      // A cell's own reference can change cell_row, and the change holds for the rest of that
      // row's cells whose references carry no row.
      std::uint64_t cell_row = row_index, next_column = 0;
      for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
        if (!same_name(c.name(), names_.c)) continue;
        CellFields fields = cell_fields(c);
        // An unreferenced cell takes the column after the previous cell's, starting from 0.
        std::uint64_t column = next_column;
        if (fields.reference) {
          auto ref = cell_reference(fields.reference);
          if (!ref) return kDamaged;
          column = ref->column;
          if (ref->row) cell_row = *ref->row;
        }
        // cell_reference already bounds referenced places; this also catches an unreferenced cell
        // counted on past the last column.
        if (column >= kGridColumns || cell_row >= kGridRows) return kDamaged;
        next_column = column + 1;
        // When values is false, read_cell skips parsing numbers and decoding "str" texts, since
        // only whether a cell has a value matters.
        const bool values = visitor.wants_values();
        auto cell = read_cell(fields, values, scratch);
        if (!cell) return kDamaged;
        // Empty cells still advance next_column but never reach the visitor.
        if (cell->kind == CellKind::empty) continue;
        // A false answer from the visitor stops the walk without failure.
        if (!visitor.visit(cell_row, column, *cell, 1, 1)) return {};
        // For places alone, a row's first cell with a value is all it adds.
        if (!values) break;
      }
    }
    return {};
  }

 private:
  // What a <c> element holds, found in one pass over its attributes and
  // children.
  struct CellFields {
    // Points into the part's NUL-terminated text, which is what cell_reference reads.
    const char* reference = nullptr;  // r
    std::string_view type;            // t
    std::string_view style;           // s
    pugi::xml_node value;             // <v>
    pugi::xml_node inline_string;     // <is>
  };

  // Exact comparison of a NUL-terminated name with the expected qualified name, without measuring
  // either first.
  static bool same_name(const char* name, const std::string& expected) {
    const char* e = expected.c_str();
    while (*name && *name == *e) ++name, ++e;
    return *name == *e;
  }

  CellFields cell_fields(pugi::xml_node c) const {
    CellFields fields;
    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      // Only one-character attribute names matter, so prefixed or longer names are skipped; a
      // repeated attribute keeps its last value.
      if (name[0] == 0 || name[1] != 0) continue;
      if (name[0] == 'r')
        fields.reference = a.value();
      else if (name[0] == 't')
        fields.type = a.value();
      else if (name[0] == 's')
        fields.style = a.value();
    }
    // As with attributes, the last <v> or <is> child wins.
    for (pugi::xml_node child = c.first_child(); child; child = child.next_sibling()) {
      if (same_name(child.name(), names_.v))
        fields.value = child;
      else if (same_name(child.name(), names_.is))
        fields.inline_string = child;
    }
    return fields;
  }

  std::optional<Cell> read_cell(const CellFields& fields, bool values, std::string& scratch) const {
    const std::string_view type = fields.type;
    const pugi::xml_node v = fields.value;
    // Empty when there is no <v>.
    std::string_view value = v.child_value();
    Cell cell;
    if (type.empty() || type == "n") {
      // A cell without <v>, such as a formula with no stored result, is returned before any kind
      // is set.
      if (!v) return cell;
      // When values is false the number text is not checked, so a bad number damages its sheet
      // only when values are wanted.
      if (values) {
        auto number = real_number(value);
        if (!number) return std::nullopt;
        cell.number = *number;
      }
      // A cell without "s" uses cell format 0; a style that is not digits or does not fit 32 bits
      // makes a plain number rather than damage.
      auto style = fields.style.empty() ? std::optional<std::uint64_t>(0) : whole_number(fields.style);
      cell.kind = style && *style <= UINT32_MAX && shared_.formats.shows_date(static_cast<std::uint32_t>(*style))
                      ? CellKind::date_time
                      : CellKind::number;
      cell.epoch_1904 = shared_.epoch_1904;
    } else if (type == "s") {
      if (!v) return cell;
      // The index may have surrounding white space. An index at or past the table's size, or a
      // missing table, damages the sheet even when only places are wanted.
      auto index = whole_number(xml_trimmed(value));
      if (!index || !shared_.strings || *index >= shared_.strings->size()) return std::nullopt;
      // The view points into the shared strings table, which lives as long as the workbook.
      cell.text = (*shared_.strings)[*index];
      cell.shared = true;
      cell.kind = CellKind::text;
    } else if (type == "inlineStr") {
      pugi::xml_node is = fields.inline_string;
      // An inlineStr cell without <is> falls back to decoding its <v> text.
      cell.text = is ? string_item_text(is, names_, scratch) : decode_xml_escapes(value, scratch);
      cell.kind = CellKind::text;
    } else if (type == "str") {
      // Decoding escapes never empties a text, so a range needs no decoding.
      cell.text = values ? decode_xml_escapes(value, scratch) : value;
      cell.kind = CellKind::text;
    } else if (type == "b") {
      if (!v) return cell;
      value = xml_trimmed(value);
      // Any spelling other than these four damages the sheet.
      if (value != "0" && value != "1" && value != "true" && value != "false") return std::nullopt;
      cell.flag = flag_value(value);
      cell.kind = CellKind::boolean;
    } else if (type == "e") {
      // Error and "d" texts are kept as written, with no trimming or escape decoding.
      cell.text = value;
      cell.kind = CellKind::error;
    } else if (type == "d") {
      cell.text = value;
      cell.kind = CellKind::iso_text;
    } else {
      // An unknown type damages the sheet.
      return std::nullopt;
    }
    // An empty text is no value: the cell stays out of the sheet's range.
    if ((cell.kind == CellKind::text || cell.kind == CellKind::error || cell.kind == CellKind::iso_text) &&
        cell.text.empty()) {
      cell.kind = CellKind::empty;
    }
    return cell;
  }

  std::unique_ptr<XmlPart> part_;
  // Qualified element names for this part's prefix, built once per sheet.
  XlsxNames names_;
  const WorkbookShared& shared_;
};

class XlsxWorkbook final : public WorkbookReader {
 public:
  XlsxWorkbook(std::shared_ptr<const ZipArchive> archive, InflateBudget& budget)
      : archive_(std::move(archive)), budget_(budget) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }

  ReadResult<std::unique_ptr<SheetCells>> sheet(std::size_t index) override {
    // An index out of range or a sheet without a target (no id, unknown id, or a relationship
    // without target) damages.
    if (index >= targets_.size() || !targets_[index]) return kDamaged;
    auto xml = read_xml_part(*archive_, *targets_[index], budget_, XmlText::element_values);
    if (!xml) return std::unexpected(xml.error());
    // A part missing from the archive comes back as null rather than as an error.
    if (!*xml) return kDamaged;
    pugi::xml_node root = (*xml)->root();
    auto prefix = spreadsheet_prefix(root);
    // A chart or dialog sheet has no cell data, so no range.
    if (!prefix || !root.child(qualified_name(*prefix, "sheetData").c_str())) return kDamaged;
    return std::make_unique<XlsxSheet>(std::move(*xml), *prefix, shared_);
  }

  ReadResult<void> open() {
    // An empty source name reads the package's root relationships.
    auto package = PackageRelationships::read(*archive_, "", budget_);
    if (!package) return std::unexpected(package.error());
    std::string workbook_part(kDefaultWorkbookPart);
    if (const Relationship* main = package->by_kind("officeDocument")) {
      // An officeDocument relationship without a target damages, even though a default part
      // exists.
      if (!main->target) return kDamaged;
      workbook_part = *main->target;
    }
    auto xml = read_xml_part(*archive_, workbook_part, budget_, XmlText::element_values);
    if (!xml) return std::unexpected(xml.error());
    if (!*xml) return kDamaged;
    pugi::xml_node root = (*xml)->root();
    auto prefix = spreadsheet_prefix(root);
    if (!prefix || root.name() != qualified_name(*prefix, "workbook")) return kDamaged;

    // The workbook part's own relationships resolve the sheet ids and the shared strings and
    // styles targets.
    auto relationships = PackageRelationships::read(*archive_, workbook_part, budget_);
    if (!relationships) return std::unexpected(relationships.error());

    // A missing workbookPr or date1904 gives false.
    shared_.epoch_1904 =
        flag_value(root.child(qualified_name(*prefix, "workbookPr").c_str()).attribute("date1904").value());
    const std::string sheet = qualified_name(*prefix, "sheet");
    // Names and targets stay parallel, one entry per sheet element in document order. A sheet
    // whose id does not resolve still gets a name with an empty target, and only a request for
    // that sheet damages.
    for (pugi::xml_node node : root.child(qualified_name(*prefix, "sheets").c_str()).children(sheet.c_str())) {
      names_.emplace_back(node.attribute("name").value());
      auto id = relationship_id(node);
      const Relationship* r = id ? relationships->by_id(*id) : nullptr;
      targets_.push_back(r ? r->target : std::nullopt);
    }

    if (const Relationship* strings = relationships->by_kind("sharedStrings"); strings && strings->target) {
      auto read = XlsxSharedStrings::read(*archive_, *strings->target, budget_);
      if (!read) return std::unexpected(read.error());
      shared_.strings = std::move(*read);
    }
    if (const Relationship* styles = relationships->by_kind("styles"); styles && styles->target) {
      if (auto read = read_styles(*styles->target); !read) return read;
    }
    // Runs after every format definition and cell format has been added, and also when there is no
    // styles part.
    shared_.formats.resolve();
    return {};
  }

 private:
  ReadResult<void> read_styles(const std::string& part) {
    auto xml = read_xml_part(*archive_, part, budget_, XmlText::element_values);
    if (!xml) return std::unexpected(xml.error());
    // A missing styles part leaves the formats empty instead of damaging the workbook.
    if (!*xml) return {};
    pugi::xml_node root = (*xml)->root();
    auto prefix = spreadsheet_prefix(root);
    if (!prefix || root.name() != qualified_name(*prefix, "styleSheet")) return kDamaged;
    const std::string num_fmt = qualified_name(*prefix, "numFmt"), xf = qualified_name(*prefix, "xf");
    for (pugi::xml_node f : root.child(qualified_name(*prefix, "numFmts").c_str()).children(num_fmt.c_str())) {
      // as_uint gives 0 for a missing or unreadable attribute.
      shared_.formats.define(f.attribute("numFmtId").as_uint(), f.attribute("formatCode").value());
    }
    // Cell formats are added in document order, so the nth xf is style index n as cells name it in
    // "s".
    for (pugi::xml_node f : root.child(qualified_name(*prefix, "cellXfs").c_str()).children(xf.c_str())) {
      shared_.formats.add_cell_format(f.attribute("numFmtId").as_uint());
    }
    return {};
  }

  std::shared_ptr<const ZipArchive> archive_;
  InflateBudget& budget_;
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> targets_;
  // Every sheet handed out holds a reference to this member.
  WorkbookShared shared_;
};

}  // namespace

ReadResult<std::unique_ptr<WorkbookReader>> open_xlsx(std::shared_ptr<const ZipArchive> archive,
                                                      InflateBudget& budget) {
  // open must succeed before the reader is handed out; on failure its error is passed on and the
  // workbook is dropped.
  auto workbook = std::make_unique<XlsxWorkbook>(std::move(archive), budget);
  if (auto opened = workbook->open(); !opened) return std::unexpected(opened.error());
  return workbook;
}

}  // namespace tessaly
