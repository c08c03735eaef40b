/*
 * Reads an Excel binary (xlsb) workbook from a ZIP package as a WorkbookReader. open_xlsb builds
 * an XlsbWorkbook. Its open follows the package relationships to the workbook part, collects each
 * sheet's name and part target, then reads the shared strings and styles into a WorkbookShared.
 * sheet reads one sheet part against the shared InflateBudget, refuses a part without sheet data,
 * and hands the part to an XlsbSheet, which owns its bytes and rereads its BIFF12 records on every
 * walk. Sheets keep a reference to the workbook's WorkbookShared, so they must not outlive their
 * XlsbWorkbook.
 */
#include "readers/workbooks/xlsb_reader.h"

#include "readers/workbooks/binary_cells.h"
#include "readers/workbooks/biff12_records.h"
#include "readers/workbooks/number_formats.h"
#include "readers/workbooks/package_relationships.h"

namespace tessaly {

namespace {

const auto kDamaged = std::unexpected(ReadFailure::damaged);

struct WorkbookShared {
  std::vector<std::string> strings;
  NumberFormats formats;
  bool epoch_1904 = false;
};

// Maps ZIP read failures to this reader's: too large and encrypted keep their meaning, and
// anything else is damage.
ReadResult<std::string> read_part(const ZipArchive& archive, std::string_view name, InflateBudget& budget) {
  auto bytes = archive.read(name, budget);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == ZipReadFailure::Kind::too_large) return std::unexpected(ReadFailure::too_large);
  if (bytes.error().kind == ZipReadFailure::Kind::encrypted) return std::unexpected(ReadFailure::password);
  return kDamaged;
}

// Views a part's text buffer as bytes without copying; the span is valid only while the string
// lives unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& part) {
  return {reinterpret_cast<const std::uint8_t*>(part.data()), part.size()};
}

class XlsbSheet final : public SheetCells {
 public:
  XlsbSheet(std::string part, const WorkbookShared& shared) : part_(std::move(part)), shared_(shared) {}

  ReadResult<void> walk(CellVisitor& visitor) const override {
    Biff12Records records(as_bytes(part_));
    // Cells carry only a column; the row comes from the last ROW header, and a cell before any
    // header damages the sheet.
    std::optional<std::uint32_t> row;
    // Only records between BeginSheetData and EndSheetData are read as rows and cells.
    bool in_data = false;
    std::string scratch;
    while (auto record = records.next()) {
      if (record->type == biff12::kBeginSheetData) in_data = true;
      if (record->type == biff12::kEndSheetData) in_data = false;
      if (!in_data) continue;
      Biff12Fields fields(record->data);
      if (record->type == biff12::kRowHeader) {
        std::uint32_t index;
        // The row index must lie inside the grid; 1048576 or more is damage.
        if (!fields.u32(index) || index >= kGridRows) return kDamaged;
        row = index;
        continue;
      }
      // Only types up to kFormulaError, plus rich text, are read as cells; the sheet data's other
      // records are skipped.
      if (record->type > biff12::kFormulaError && record->type != biff12::kCellRichText) continue;
      std::uint32_t column, style;
      if (!row || !fields.u32(column) || !fields.u32(style) || column >= kGridColumns) return kDamaged;
      // Only the low 24 bits of the style word are taken as the format index.
      auto cell = read_value(record->type, fields, style & 0xFFFFFF, scratch);
      if (!cell) return kDamaged;
      // Blanks and empty texts are not visited, and a false from the visitor ends the walk without
      // error.
      if (cell->kind != CellKind::empty && !visitor.visit(*row, column, *cell, 1, 1)) return {};
    }
    // When the part ends in the middle of a record, the sheet is damaged even though earlier cells
    // were already visited.
    if (records.truncated()) return kDamaged;
    return {};
  }

 private:
  std::optional<Cell> read_value(std::uint32_t type, Biff12Fields& fields, std::uint32_t style,
                                 std::string& scratch) const {
    const bool date = shared_.formats.shows_date(style);
    Cell cell;
    std::uint8_t byte;
    switch (type) {
      case biff12::kCellBlank:
        // A blank keeps kind empty and is never visited.
        return cell;
      case biff12::kCellRk: {
        std::uint32_t rk;
        if (!fields.u32(rk)) return std::nullopt;
        return numeric_cell(rk_number(rk), date, shared_.epoch_1904);
      }
      case biff12::kCellReal:
      case biff12::kFormulaNumber:
        // Plain and formula numbers are read the same way.
        if (!fields.real(cell.number)) return std::nullopt;
        cell.kind = CellKind::number;
        return numeric_cell(cell, date, shared_.epoch_1904);
      case biff12::kCellBool:
      case biff12::kFormulaBool:
        if (!fields.u8(byte)) return std::nullopt;
        cell.kind = CellKind::boolean;
        cell.flag = byte != 0;
        return cell;
      case biff12::kCellError:
      case biff12::kFormulaError: {
        if (!fields.u8(byte)) return std::nullopt;
        auto text = binary_error_text(byte);
        if (!text) return std::nullopt;
        cell.kind = CellKind::error;
        cell.text = *text;
        return cell;
      }
      case biff12::kCellSharedString: {
        std::uint32_t index;
        // An index past the strings read at open damages the sheet.
        if (!fields.u32(index) || index >= shared_.strings.size()) return std::nullopt;
        cell.text = shared_.strings[index];
        cell.shared = true;
        break;
      }
      case biff12::kCellRichText:
        if (!fields.u8(byte)) return std::nullopt;  // rich-text and phonetic flags
        [[fallthrough]];
      case biff12::kCellText:
      case biff12::kFormulaText:
        scratch.clear();
        if (!fields.wide_string(scratch)) return std::nullopt;
        cell.text = scratch;
        break;
      default:
        return std::nullopt;
    }
    // Every branch that breaks out of the switch ends here; an empty text makes an empty cell,
    // which walk does not visit.
    cell.kind = cell.text.empty() ? CellKind::empty : CellKind::text;
    return cell;
  }

  std::string part_;
  const WorkbookShared& shared_;
};

class XlsbWorkbook final : public WorkbookReader {
 public:
  XlsbWorkbook(std::shared_ptr<const ZipArchive> archive, InflateBudget& budget)
      : archive_(std::move(archive)), budget_(budget) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }

  ReadResult<std::unique_ptr<SheetCells>> sheet(std::size_t index) override {
    // A sheet whose id had no relationship, or one without a target, has no target and is damaged.
    if (index >= targets_.size() || !targets_[index]) return kDamaged;
    auto part = read_part(*archive_, *targets_[index], budget_);
    if (!part) return std::unexpected(part.error());
    // A chart sheet has no sheet data, so no range.
    Biff12Records records(as_bytes(*part));
    // The whole part is scanned once here without a truncation check, so a part that ends
    // mid-record still opens if a BeginSheetData came first; walk then reports the damage.
    bool has_data = false;
    while (auto record = records.next()) has_data |= record->type == biff12::kBeginSheetData;
    if (!has_data) return kDamaged;
    // The part moves into the sheet, which keeps it for all later walks.
    return std::make_unique<XlsbSheet>(std::move(*part), shared_);
  }

  ReadResult<void> open() {
    // The package's root relationships name the workbook part as officeDocument.
    auto package = PackageRelationships::read(*archive_, "", budget_);
    if (!package) return std::unexpected(package.error());
    const Relationship* main = package->by_kind("officeDocument");
    if (!main || !main->target) return kDamaged;
    auto part = read_part(*archive_, *main->target, budget_);
    if (!part) return std::unexpected(part.error());
    Biff12Records records(as_bytes(*part));
    auto first = records.next();
    // A part that does not start with BeginBook is not an xlsb workbook, and damaged lets the
    // other kinds be tried.
    if (!first || first->type != biff12::kBeginBook) return kDamaged;

    // The workbook part's own relationships map sheet ids to parts and name the strings and styles
    // parts.
    auto relationships = PackageRelationships::read(*archive_, *main->target, budget_);
    if (!relationships) return std::unexpected(relationships.error());
    while (auto record = records.next()) {
      Biff12Fields fields(record->data);
      if (record->type == biff12::kWorkbookProperties) {
        std::uint32_t flags;
        if (!fields.u32(flags)) return kDamaged;
        // Bit 0 of the properties flags selects the 1904 date system.
        shared_.epoch_1904 = flags & 1;
      } else if (record->type == biff12::kBundledSheet) {
        std::uint32_t state, tab;
        std::optional<std::string> id;
        std::string name;
        // State and tab are read only to step past them; a sheet without a relationship id still
        // keeps its name.
        if (!fields.u32(state) || !fields.u32(tab) || !fields.nullable_wide_string(id) || !fields.wide_string(name)) {
          return kDamaged;
        }
        const Relationship* r = id ? relationships->by_id(*id) : nullptr;
        names_.push_back(std::move(name));
        // names_ and targets_ grow together, so index i of both is the same sheet.
        targets_.push_back(r ? r->target : std::nullopt);
      }
    }
    if (records.truncated()) return kDamaged;

    // Strings and styles are read after the sheet list, and either may be absent.
    if (const Relationship* strings = relationships->by_kind("sharedStrings"); strings && strings->target) {
      if (auto read = read_strings(*strings->target); !read) return read;
    }
    if (const Relationship* styles = relationships->by_kind("styles"); styles && styles->target) {
      if (auto read = read_styles(*styles->target); !read) return read;
    }
    shared_.formats.resolve();
    return {};
  }

 private:
  ReadResult<void> read_strings(const std::string& name) {
    // A target that names no part in the archive counts as no shared strings, not as damage.
    if (!archive_->contains(name)) return {};
    auto part = read_part(*archive_, name, budget_);
    if (!part) return std::unexpected(part.error());
    Biff12Records records(as_bytes(*part));
    while (auto record = records.next()) {
      if (record->type != biff12::kSharedStringItem) continue;
      Biff12Fields fields(record->data);
      std::uint8_t flags;
      std::string text;
      // The flags byte is read only to reach the text.
      if (!fields.u8(flags) || !fields.wide_string(text)) return kDamaged;
      // Strings are appended in record order, so a cell's index is its place in this list.
      shared_.strings.push_back(std::move(text));
    }
    return records.truncated() ? kDamaged : ReadResult<void>{};
  }

  ReadResult<void> read_styles(const std::string& name) {
    if (!archive_->contains(name)) return {};
    auto part = read_part(*archive_, name, budget_);
    if (!part) return std::unexpected(part.error());
    Biff12Records records(as_bytes(*part));
    // Only cell-format records inside the BeginCellFormats block are added, so their order matches
    // the style index that cells carry.
    bool cell_formats = false;
    while (auto record = records.next()) {
      Biff12Fields fields(record->data);
      if (record->type == biff12::kBeginCellFormats) {
        cell_formats = true;
      } else if (record->type == biff12::kEndCellFormats) {
        cell_formats = false;
      } else if (record->type == biff12::kFormat) {
        std::uint16_t id;
        std::string code;
        if (!fields.u16(id) || !fields.wide_string(code)) return kDamaged;
        shared_.formats.define(id, code);
      } else if (record->type == biff12::kCellFormat && cell_formats) {
        std::uint16_t parent, format;
        if (!fields.u16(parent) || !fields.u16(format)) return kDamaged;
        shared_.formats.add_cell_format(format);
      }
    }
    return records.truncated() ? kDamaged : ReadResult<void>{};
  }

  // The archive is shared with the other package kinds tried on the same bytes.
  std::shared_ptr<const ZipArchive> archive_;
  InflateBudget& budget_;
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> targets_;
  WorkbookShared shared_;
};

}  // namespace

ReadResult<std::unique_ptr<WorkbookReader>> open_xlsb(std::shared_ptr<const ZipArchive> archive,
                                                      InflateBudget& budget) {
  auto workbook = std::make_unique<XlsbWorkbook>(std::move(archive), budget);
  // On failure the half-built workbook is dropped and only the error is returned.
  if (auto opened = workbook->open(); !opened) return std::unexpected(opened.error());
  return workbook;
}

}  // namespace tessaly
