/*
 * Reads an OpenDocument spreadsheet from its content.xml. `open_ods` first checks the manifest for
 * encryption, then parses the content and finds the prefixes the document binds to the office,
 * table and text namespaces. It then collects the table elements in order. `OdsWorkbook` keeps the
 * parsed document alive and hands out one `OdsSheet` per table. Each sheet walks rows, nested row
 * groups and cells, turning repeat counts into spans for the visitor. Every sheet of one workbook
 * draws on the workbook's single `text_left_`, so the text made across all walks together is
 * bounded.
 */
#include "readers/workbooks/ods_reader.h"

#include <algorithm>
#include <optional>

#include "readers/workbooks/sheet_rows.h"
#include "readers/workbooks/xml_numbers.h"
#include "readers/workbooks/xml_part.h"

namespace tessaly {

namespace {

constexpr std::string_view kContentPart = "content.xml";
constexpr std::string_view kManifestPart = "META-INF/manifest.xml";
constexpr std::string_view kManifestPath = "manifest:full-path";
constexpr std::string_view kOfficeNamespace = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kTableNamespace = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNamespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// A cell's text never needs to be longer than the whole answer may be; a
// longer one is cut by the answer's budget anyway.
constexpr std::size_t kMaxCellText = kAnswerTextBytes + 1;

const auto kDamaged = std::unexpected(ReadFailure::damaged);

struct OdsNames {
  // Names are built from the prefixes the document itself declares, so a file that binds other
  // prefixes still matches. Every lookup compares whole qualified names.
  OdsNames(std::string_view office, std::string_view table, std::string_view text)
      : text_prefix(qualified_name(text, "")),
        body(qualified_name(office, "body")),
        spreadsheet(qualified_name(office, "spreadsheet")),
        value_type(qualified_name(office, "value-type")),
        value(qualified_name(office, "value")),
        date_value(qualified_name(office, "date-value")),
        time_value(qualified_name(office, "time-value")),
        boolean_value(qualified_name(office, "boolean-value")),
        string_value(qualified_name(office, "string-value")),
        table(qualified_name(table, "table")),
        name(qualified_name(table, "name")),
        row(qualified_name(table, "table-row")),
        row_group(qualified_name(table, "table-row-group")),
        header_rows(qualified_name(table, "table-header-rows")),
        rows(qualified_name(table, "table-rows")),
        cell(qualified_name(table, "table-cell")),
        covered_cell(qualified_name(table, "covered-table-cell")),
        rows_repeated(qualified_name(table, "number-rows-repeated")),
        columns_repeated(qualified_name(table, "number-columns-repeated")),
        p(qualified_name(text, "p")),
        h(qualified_name(text, "h")),
        s(qualified_name(text, "s")),
        c(qualified_name(text, "c")),
        tab(qualified_name(text, "tab")),
        line_break(qualified_name(text, "line-break")) {}

  std::string text_prefix;  // "text:", the start of every text element's name
  std::string body, spreadsheet, value_type, value, date_value, time_value, boolean_value, string_value;
  std::string table, name, row, row_group, header_rows, rows, cell, covered_cell, rows_repeated, columns_repeated;
  std::string p, h, s, c, tab, line_break;
};

// A missing attribute gives 1, and `max` turns 0 into 1, so each row or cell takes at least one
// place.
std::uint64_t repeat_count(pugi::xml_node node, const std::string& attribute) {
  std::uint64_t count = node.attribute(attribute.c_str()).as_ullong(1);
  return std::max<std::uint64_t>(count, 1);
}

class OdsSheet final : public SheetCells {
 public:
  OdsSheet(pugi::xml_node table, const OdsNames& names, std::uint64_t& text_left)
      : table_(table), names_(names), text_left_(text_left) {}

  // A walk the visitor stops counts as success. Running out of the text budget is reported as
  // too_large rather than damage.
  ReadResult<void> walk(CellVisitor& visitor) const override {
    Walk walk{visitor};
    if (!rows_in(table_, 0, walk)) {
      if (walk.too_large) return std::unexpected(ReadFailure::too_large);
      return kDamaged;
    }
    return {};
  }

 private:
  // The state of one walk. `row` counts across all nested row groups. `scratch` is reused for
  // every cell, so a cell's text view stays valid only until the next cell is read.
  struct Walk {
    CellVisitor& visitor;
    std::uint64_t row = 0;
    bool stopped = false;
    bool too_large = false;  // the texts made passed the read's budget
    std::string scratch;
  };

  // False for damage; a visitor that stops the walk is no damage.
  bool rows_in(pugi::xml_node parent, int depth, Walk& walk) const {
    for (pugi::xml_node child : parent.children()) {
      // Checked before each child, so nested groups unwind at once after the visitor stops.
      if (walk.stopped) return true;
      if (names_.row == child.name()) {
        if (!row(child, walk)) return false;
      } else if (names_.row_group == child.name() || names_.header_rows == child.name() ||
                 names_.rows == child.name()) {
        // The depth limit bounds recursion, and nesting that reaches it is damage.
        if (depth + 1 >= kMaxOdsNesting || !rows_in(child, depth + 1, walk)) return false;
      }
    }
    return true;
  }

  bool row(pugi::xml_node row, Walk& walk) const {
    const std::uint64_t rows = repeat_count(row, names_.rows_repeated);
    std::uint64_t column = 0;
    for (pugi::xml_node node : row.children()) {
      if (names_.cell != node.name() && names_.covered_cell != node.name()) continue;
      const std::uint64_t columns = repeat_count(node, names_.columns_repeated);
      // Even empty cells are read, because their repeat count still moves `column` along.
      auto cell = read_cell(node, walk);
      if (!cell) return false;
      if (cell->kind != CellKind::empty) {
        // The grid is checked only for cells with content, so an empty cell repeated to fill out a
        // row passes however large its count is.
        if (walk.row + rows > kGridRows || column + columns > kGridColumns) return false;
        // The visitor sees a repeated cell once, with its span of `columns` by `rows`.
        if (!walk.visitor.visit(walk.row, column, *cell, columns, rows)) {
          walk.stopped = true;
          return true;
        }
      }
      column += columns;
    }
    // Rows advance even for a row with no content, keeping the numbering of later rows.
    walk.row += rows;
    return true;
  }

  std::optional<Cell> read_cell(pugi::xml_node node, Walk& walk) const {
    std::string& scratch = walk.scratch;
    // A missing value-type gives an empty view, which falls through to the text cases below.
    std::string_view type = node.attribute(names_.value_type.c_str()).value();
    Cell cell;
    if (type == "float" || type == "percentage" || type == "currency") {
      // A number value that does not parse is damage.
      auto number = real_number(node.attribute(names_.value.c_str()).value());
      if (!number) return std::nullopt;
      cell.kind = CellKind::number;
      cell.number = *number;
      return cell;
    }
    if (type == "boolean") {
      std::string_view value = node.attribute(names_.boolean_value.c_str()).value();
      if (value != "true" && value != "false") return std::nullopt;
      cell.kind = CellKind::boolean;
      cell.flag = value == "true";
      return cell;
    }
    if (type == "date" || type == "time") {
      // Dates and times are kept as the ISO text the file holds, with no conversion. An absent
      // attribute makes the cell empty.
      cell.text = node.attribute((type == "date" ? names_.date_value : names_.time_value).c_str()).value();
      cell.kind = cell.text.empty() ? CellKind::empty : CellKind::iso_text;
      return cell;
    }
    // The string-value attribute is used only for cells of type "string". Every other cell takes
    // its text from its paragraphs.
    if (pugi::xml_attribute value = node.attribute(names_.string_value.c_str()); value && type == "string") {
      cell.text = value.value();
    } else if (!walk.visitor.wants_values()) {
      // Only whether the cell shows a text matters; none is made.
      bool first = true, shows = false;
      for (pugi::xml_node paragraph : node.children()) {
        if (names_.p != paragraph.name() && names_.h != paragraph.name()) continue;
        shows |= !first;
        first = false;
        auto any = shows_text(paragraph, 0);
        if (!any) return std::nullopt;
        shows |= *any;
      }
      cell.text = shows ? std::string_view("\n") : std::string_view();
    } else {
      scratch.clear();
      bool first = true;
      for (pugi::xml_node paragraph : node.children()) {
        if (names_.p != paragraph.name() && names_.h != paragraph.name()) continue;
        // Paragraphs are joined by line breaks, with no break added once the cap is reached.
        if (!first && scratch.size() < kMaxCellText) scratch += '\n';
        first = false;
        if (!append_text(paragraph, 0, scratch)) return std::nullopt;
      }
      // Spaces written as a count make a text far larger than the file:
      // what one read makes is bounded.
      if (scratch.size() > text_left_) {
        walk.too_large = true;
        return std::nullopt;
      }
      text_left_ -= scratch.size();
      // The cell's view points into `scratch`.
      cell.text = scratch;
    }
    // A cell whose paragraphs hold nothing, or whose string-value is empty, is an empty cell.
    cell.kind = cell.text.empty() ? CellKind::empty : CellKind::text;
    return cell;
  }

  // Whether append_text would add anything; none where it finds damage.
  std::optional<bool> shows_text(pugi::xml_node parent, int depth) const {
    // This depth limit matches the one in `append_text`, so both paths treat the same nesting as
    // damage.
    if (depth >= kMaxOdsNesting) return std::nullopt;
    bool shows = false;
    for (pugi::xml_node node : parent.children()) {
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        // Any non-empty text node shows text.
        shows |= *node.value() != 0;
        continue;
      }
      if (node.type() != pugi::node_element) continue;
      std::string_view name = node.name();
      // These always add at least one character in `append_text`. A space element with a count of
      // 0 still gives one space, through `repeat_count`.
      if (names_.s == name || names_.tab == name || names_.line_break == name) {
        shows = true;
      } else if (name.starts_with(names_.text_prefix)) {
        auto inner = shows_text(node, depth + 1);
        if (!inner) return std::nullopt;
        shows |= *inner;
      }
    }
    return shows;
  }

  bool append_text(pugi::xml_node parent, int depth, std::string& out) const {
    if (depth >= kMaxOdsNesting) return false;
    for (pugi::xml_node node : parent.children()) {
      // Reaching the cap ends the text without failing, since cutting it is not damage.
      if (out.size() >= kMaxCellText) return true;
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        std::string_view text = node.value();
        out.append(text.substr(0, kMaxCellText - out.size()));
        continue;
      }
      if (node.type() != pugi::node_element) continue;
      std::string_view name = node.name();
      if (names_.s == name) {
        // The count is capped by the room left, so a count like c="1000000000" adds spaces only up
        // to `kMaxCellText`.
        std::uint64_t spaces = repeat_count(node, names_.c);
        out.append(static_cast<std::size_t>(std::min<std::uint64_t>(spaces, kMaxCellText - out.size())), ' ');
      } else if (names_.tab == name) {
        out += '\t';
      } else if (names_.line_break == name) {
        out += '\n';
      } else if (name.starts_with(names_.text_prefix)) {
        if (!append_text(node, depth + 1, out)) return false;
      }
      // Annotations, drawings and anything else outside the text elements
      // are no part of the cell's text.
    }
    return true;
  }

  pugi::xml_node table_;
  const OdsNames& names_;
  // The workbook's budget, shared by every sheet it hands out.
  std::uint64_t& text_left_;
};

class OdsWorkbook final : public WorkbookReader {
 public:
  OdsWorkbook(std::unique_ptr<XmlPart> content, OdsNames names, std::vector<pugi::xml_node> tables)
      : content_(std::move(content)), names_(std::move(names)), tables_(std::move(tables)) {
    // A table without a name attribute gets an empty name.
    for (pugi::xml_node table : tables_) sheet_names_.emplace_back(table.attribute(names_.name.c_str()).value());
  }

  const std::vector<std::string>& sheet_names() const override { return sheet_names_; }

  ReadResult<std::unique_ptr<SheetCells>> sheet(std::size_t index) override {
    // An index out of range is reported as damage.
    if (index >= tables_.size()) return kDamaged;
    return std::make_unique<OdsSheet>(tables_[index], names_, text_left_);
  }

 private:
  // This owns the document that the table nodes point into, so it must outlive `tables_` and every
  // sheet handed out.
  std::unique_ptr<XmlPart> content_;
  OdsNames names_;
  std::vector<pugi::xml_node> tables_;
  std::vector<std::string> sheet_names_;
  // One budget for the workbook, spent across all its sheets and walks.
  std::uint64_t text_left_ = kMaxOdsTextPerCall;
};

// An OpenDocument file saved with a password keeps its parts encrypted, each
// named in the manifest with the encryption it was sealed with.
bool content_encrypted(const ZipArchive& archive, InflateBudget& budget) {
  // Without a manifest, the content is taken as not encrypted.
  if (!archive.contains(kManifestPart)) return false;
  auto manifest = read_xml_part(archive, kManifestPart, budget, XmlText::mixed);
  // A manifest that cannot be read or parsed counts as no encryption, and the read of content.xml
  // decides what happens next.
  if (!manifest || !*manifest) return false;
  for (pugi::xml_node entry : (*manifest)->root().children()) {
    // Names are matched by suffix, whatever prefix the manifest uses. Only the entry for
    // content.xml is checked.
    if (std::string_view(entry.name()).ends_with("file-entry") &&
        std::string_view(entry.attribute(kManifestPath.data()).value()) == kContentPart) {
      for (pugi::xml_node child : entry.children())
        if (std::string_view(child.name()).ends_with("encryption-data")) return true;
    }
  }
  return false;
}

}  // namespace

ReadResult<std::unique_ptr<WorkbookReader>> open_ods(std::shared_ptr<const ZipArchive> archive, InflateBudget& budget) {
  // This is checked first so that an encrypted file is reported as needing a password, not as
  // content that fails to parse.
  if (content_encrypted(*archive, budget)) return std::unexpected(ReadFailure::password);
  auto xml = read_xml_part(*archive, kContentPart, budget, XmlText::mixed);
  // A failed read, such as one over budget, passes its own failure on. A part that does not parse
  // as XML is damage.
  if (!xml) return std::unexpected(xml.error());
  if (!*xml) return kDamaged;
  pugi::xml_node root = (*xml)->root();
  auto office = namespace_prefix(root, kOfficeNamespace);
  // The root must be document-content in the office namespace under its declared prefix.
  if (!office || root.name() != qualified_name(*office, "document-content")) return kDamaged;
  // When no prefix is declared, table and text fall back to the usual prefixes.
  OdsNames names(*office, namespace_prefix(root, kTableNamespace).value_or("table"),
                 namespace_prefix(root, kTextNamespace).value_or("text"));
  pugi::xml_node spreadsheet = root.child(names.body.c_str()).child(names.spreadsheet.c_str());
  if (!spreadsheet) return kDamaged;
  std::vector<pugi::xml_node> tables;
  // Only tables directly under the spreadsheet element count, in document order.
  for (pugi::xml_node table : spreadsheet.children(names.table.c_str())) tables.push_back(table);
  return std::make_unique<OdsWorkbook>(std::move(*xml), std::move(names), std::move(tables));
}

}  // namespace tessaly
