/*
 * Reads an Excel BIFF8 workbook stream, taken from the compound file by workbook_stream, as a
 * WorkbookReader. open_xls builds an XlsWorkbook. Its open walks the globals substream once and
 * collects the sheet names with their stream offsets, the shared strings, the number formats and
 * the 1904 flag into a Globals. sheet measures one sheet's substream, charges its length to the
 * shared InflateBudget and hands an XlsSheet a span of it. Each walk of that sheet rereads the
 * records and turns cell records into Cells for the visitor. Sheets borrow both the stream and the
 * Globals, so they must not outlive their XlsWorkbook.
 */
#include "readers/workbooks/xls_reader.h"

#include <algorithm>

#include "readers/workbooks/binary_cells.h"
#include "readers/workbooks/biff8_records.h"
#include "readers/workbooks/compound_file.h"
#include "readers/workbooks/number_formats.h"

namespace tessaly {

namespace {

// Record types of the workbook globals and of a worksheet.
enum : std::uint16_t {
  kFilePass = 0x002F,
  kDateMode = 0x0022,
  kBoundSheet = 0x0085,
  kFormat = 0x041E,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kNumber = 0x0203,
  kRk = 0x027E,
  kMulRk = 0x00BD,
  kLabelSst = 0x00FD,
  kLabel = 0x0204,
  kRString = 0x00D6,
  kBoolErr = 0x0205,
  kFormula = 0x0006,
  kString = 0x0207,
};
// The version word of a BIFF8 BOF; open rejects any other version.
constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
// An xls sheet has 256 columns; a cell at or past that column damages the sheet.
constexpr std::uint64_t kXlsColumns = 256;

const auto kDamaged = std::unexpected(ReadFailure::damaged);

// Workbook-wide state, filled once by XlsWorkbook::open and read by every XlsSheet through a
// reference.
struct Globals {
  std::vector<std::string> strings;
  NumberFormats formats;
  bool epoch_1904 = false;
};

class XlsSheet final : public SheetCells {
 public:
  XlsSheet(std::span<const std::uint8_t> stream, std::size_t offset, const Globals& globals)
      : stream_(stream), offset_(offset), globals_(globals) {}

  ReadResult<void> walk(CellVisitor& visitor) const override {
    // Each walk starts again at the sheet's BOF, so repeated walks see the same cells.
    Biff8Records records(stream_, offset_);
    auto first = records.next();
    if (!first || first->type != biff8::kBof) return kDamaged;
    // Nesting of BOF/EOF pairs; the walk ends at the EOF that brings it back to zero.
    int depth = 1;
    // A formula whose text result follows in a STRING record.
    bool pending = false;
    // Where that formula stood, since the STRING record carries no place of its own.
    std::uint16_t pending_row = 0, pending_column = 0;
    std::string scratch;
    while (auto record = records.next()) {
      if (record->type == biff8::kBof) {
        ++depth;  // a chart inside the sheet: its records are not the sheet's cells
        continue;
      }
      if (record->type == biff8::kEof) {
        if (--depth == 0) return {};
        continue;
      }
      if (depth > 1) continue;
      auto data = record->data;
      // A STRING record counts only after a formula that expects one. Any cell record in between
      // clears pending, so a stray STRING is skipped.
      if (record->type == kString) {
        if (!pending) continue;
        scratch.clear();
        // The text may go on in CONTINUE records, which are read as further segments of the same
        // string.
        std::vector<std::span<const std::uint8_t>> segments{data};
        for (auto more : records.continues()) segments.push_back(more);
        if (!Biff8Reader(std::move(segments)).unicode_string(scratch)) return kDamaged;
        Cell cell;
        // An empty text result leaves the cell empty and unvisited.
        if (!scratch.empty()) {
          cell.kind = CellKind::text;
          cell.text = scratch;
        }
        pending = false;
        if (cell.kind != CellKind::empty && !visitor.visit(pending_row, pending_column, cell, 1, 1)) return {};
        continue;
      }
      // Non-cell records are skipped without touching pending, so formatting records between a
      // formula and its STRING keep it waiting.
      if (!is_cell(record->type)) continue;
      pending = false;
      // Every cell record starts with row, column and format, six bytes in all. MULRK reads its
      // pairs from byte 4 onward instead.
      if (data.size() < 6) return kDamaged;
      const std::uint16_t row = le16(&data[0]), column = le16(&data[2]);
      if (record->type == kMulRk) {
        // Pairs of (format, RK) for the columns from `column` to the last
        // column, which closes the record.
        if (data.size() < 8 || (data.size() - 6) % 6 != 0) return kDamaged;
        const std::size_t count = (data.size() - 6) / 6;
        // The closing column must agree with the pair count, and the run must end within 256
        // columns; column 255 with two pairs fails.
        if (le16(&data[data.size() - 2]) != column + count - 1 || column + count > kXlsColumns) return kDamaged;
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t* pair = &data[4 + 6 * i];
          // Each pair's own format word decides whether its number is shown as a date.
          Cell cell =
              numeric_cell(rk_number(le32(pair + 2)), globals_.formats.shows_date(le16(pair)), globals_.epoch_1904);
          if (!visitor.visit(row, column + i, cell, 1, 1)) return {};
        }
        continue;
      }
      if (column >= kXlsColumns) return kDamaged;
      // A formula with a text result is not visited now; its place is kept until its STRING record
      // arrives.
      if (record->type == kFormula && pending_text(data)) {
        pending = true;
        pending_row = row;
        pending_column = column;
        continue;
      }
      // For a LABEL or RSTRING, read_cell also consumes the CONTINUE records that follow.
      std::optional<Cell> cell = read_cell(*record, records, scratch);
      if (!cell) return kDamaged;
      if (cell->kind != CellKind::empty && !visitor.visit(row, column, *cell, 1, 1)) return {};
    }
    return kDamaged;  // the sheet's records end before its EOF
  }

 private:
  // The record types that place a cell, or a run of them for MULRK; walk skips every other type.
  static bool is_cell(std::uint16_t type) {
    switch (type) {
      case kNumber:
      case kRk:
      case kMulRk:
      case kLabelSst:
      case kLabel:
      case kRString:
      case kBoolErr:
      case kFormula:
        return true;
      default:
        return false;
    }
  }

  // A formula result of type 0: its text comes in the next STRING record.
  static bool pending_text(std::span<const std::uint8_t> data) {
    // A top word of 0xFFFF in bytes 12 to 13 marks the result as not a number, and byte 6 then
    // gives its type.
    return data.size() >= 14 && le16(&data[12]) == 0xFFFF && data[6] == 0;
  }

  std::optional<Cell> read_cell(const Biff8Record& record, Biff8Records& records, std::string& scratch) const {
    auto data = record.data;
    // walk has already checked that every record reaching here has at least six bytes, so the
    // format word at offset 4 is in range.
    const std::uint16_t format = le16(&data[4]);
    const bool date = globals_.formats.shows_date(format);
    Cell cell;
    switch (record.type) {
      case kNumber:
        if (data.size() < 14) return std::nullopt;
        cell.kind = CellKind::number;
        cell.number = le_double(&data[6]);
        return numeric_cell(cell, date, globals_.epoch_1904);
      case kRk:
        if (data.size() < 10) return std::nullopt;
        return numeric_cell(rk_number(le32(&data[6])), date, globals_.epoch_1904);
      case kLabelSst: {
        if (data.size() < 10) return std::nullopt;
        const std::uint32_t index = le32(&data[6]);
        // An index past the strings read from the SST damages the sheet instead of showing a
        // blank.
        if (index >= globals_.strings.size()) return std::nullopt;
        cell.text = globals_.strings[index];
        // shared marks a text that other cells may repeat.
        cell.shared = true;
        cell.kind = cell.text.empty() ? CellKind::empty : CellKind::text;
        return cell;
      }
      case kLabel:
      case kRString: {
        scratch.clear();
        // The text starts after row, column and format; anything after the string, such as an
        // RSTRING's formatting runs, is not read.
        std::vector<std::span<const std::uint8_t>> segments{data.subspan(6)};
        for (auto more : records.continues()) segments.push_back(more);
        if (!Biff8Reader(std::move(segments)).unicode_string(scratch)) return std::nullopt;
        cell.text = scratch;
        cell.kind = cell.text.empty() ? CellKind::empty : CellKind::text;
        return cell;
      }
      case kBoolErr:
        if (data.size() < 8) return std::nullopt;
        return flag_or_error(data[6], data[7] != 0);
      case kFormula: {
        if (data.size() < 14) return std::nullopt;
        // Any other top word means bytes 6 to 13 hold the result as a double.
        if (le16(&data[12]) != 0xFFFF) {
          cell.kind = CellKind::number;
          cell.number = le_double(&data[6]);
          return numeric_cell(cell, date, globals_.epoch_1904);
        }
        // Result types: 1 is a boolean, 2 an error, 3 an empty text. Type 0 never gets here
        // because walk diverts it, so unknown types damage the sheet.
        switch (data[6]) {
          case 1:
            // The boolean or error value sits at byte 8.
            return flag_or_error(data[8], false);
          case 2:
            return flag_or_error(data[8], true);
          case 3:
            return cell;  // an empty text
          default:
            return std::nullopt;
        }
      }
      default:
        return cell;
    }
  }

  // error picks between an error code, which binary_error_text turns into its text and which fails
  // when the code is unknown, and a boolean.
  static std::optional<Cell> flag_or_error(std::uint8_t value, bool error) {
    Cell cell;
    if (error) {
      auto text = binary_error_text(value);
      if (!text) return std::nullopt;
      cell.kind = CellKind::error;
      cell.text = *text;
    } else {
      cell.kind = CellKind::boolean;
      cell.flag = value != 0;
    }
    return cell;
  }

  // A span into XlsWorkbook::stream_ that starts at the sheet's BOF.
  std::span<const std::uint8_t> stream_;
  std::size_t offset_;
  const Globals& globals_;
};

class XlsWorkbook final : public WorkbookReader {
 public:
  // budget_ is the call's InflateBudget, also charged by the compound file and by every sheet.
  XlsWorkbook(std::vector<std::uint8_t> stream, InflateBudget& budget) : stream_(std::move(stream)), budget_(budget) {}

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // Each sheet's records count against the call's budget as a part of a
  // package would: sheets that all point at one large stretch of the stream
  // cannot make a small file cost a walk of it for every sheet.
  ReadResult<std::unique_ptr<SheetCells>> sheet(std::size_t index) override {
    // An offset from BOUNDSHEET is checked only here, so a bad one damages just this sheet.
    if (index >= offsets_.size() || offsets_[index] >= stream_.size()) return kDamaged;
    const std::size_t offset = offsets_[index];
    // The length is charged in full each time, so two sheets of 5000 bytes at the same offset take
    // 10000 from budget_.left.
    const std::size_t length = substream_length(offset);
    if (length > budget_.left) return std::unexpected(ReadFailure::too_large);
    budget_.left -= length;
    // Offset 0, because the span already starts at the sheet's BOF.
    return std::make_unique<XlsSheet>(std::span(stream_).subspan(offset, length), 0, globals_);
  }

  // The workbook globals: from the first BOF to its EOF.
  ReadResult<void> open() {
    Biff8Records records(stream_, 0);
    auto bof = records.next();
    // The first record must be a BIFF8 BOF of the globals substream; older versions and other
    // substreams fail as damaged.
    if (!bof || bof->type != biff8::kBof || bof->data.size() < 4 || le16(&bof->data[0]) != kBiff8 ||
        le16(&bof->data[2]) != kGlobalsSubstream) {
      return kDamaged;
    }
    while (auto record = records.next()) {
      Biff8Reader fields(record->data);
      switch (record->type) {
        case biff8::kEof:
          // resolve runs once all of the globals' FORMAT and XF records are in.
          globals_.formats.resolve();
          return {};
        case kFilePass:
          // The records after it are encrypted.
          return std::unexpected(ReadFailure::password);
        case kDateMode: {
          std::uint16_t mode;
          if (!fields.u16(mode)) return kDamaged;
          // Mode 1 selects the 1904 date system; any other value keeps 1900.
          globals_.epoch_1904 = mode == 1;
          break;
        }
        case kBoundSheet: {
          std::uint32_t offset;
          std::string name;
          // The offset comes first, then two bytes of visibility and sheet type that are skipped,
          // then the name.
          if (!fields.u32(offset) || !fields.skip(2) || !fields.short_unicode_string(name)) return kDamaged;
          // names_ and offsets_ grow together, so index i of both is the same sheet.
          offsets_.push_back(offset);
          names_.push_back(std::move(name));
          break;
        }
        case kFormat: {
          std::uint16_t id;
          std::string code;
          if (!fields.u16(id) || !fields.unicode_string(code)) return kDamaged;
          globals_.formats.define(id, code);
          break;
        }
        case kXf: {
          std::uint16_t font, format;
          if (!fields.u16(font) || !fields.u16(format)) return kDamaged;
          // XFs are added in file order, so an XF's position is the index that cell records carry
          // as their format.
          globals_.formats.add_cell_format(format);
          break;
        }
        case kSst:
          // read_strings also consumes the SST's CONTINUE records.
          if (!read_strings(record->data, records)) return kDamaged;
          break;
        default:
          break;
      }
    }
    return kDamaged;  // no EOF
  }

 private:
  bool read_strings(std::span<const std::uint8_t> first, Biff8Records& records) {
    std::vector<std::span<const std::uint8_t>> segments{first};
    for (auto more : records.continues()) segments.push_back(more);
    Biff8Reader reader(std::move(segments));
    std::uint32_t total, unique;
    if (!reader.u32(total) || !reader.u32(unique)) return false;
    // The count is the file's word; the strings it really holds decide.
    while (globals_.strings.size() < unique && !reader.at_end()) {
      std::string text;
      // An unreadable string fails the whole workbook, not just one sheet.
      if (!reader.rich_extended_string(text)) return false;
      globals_.strings.push_back(std::move(text));
    }
    return true;
  }

  // From a BOF to its EOF (charts inside a sheet have their own pair), or to
  // the end of the stream.
  std::size_t substream_length(std::size_t offset) const {
    const std::span<const std::uint8_t> rest = std::span(stream_).subspan(offset);
    std::size_t at = 0;
    int depth = 0;
    // A record is a type word, a length word and that many bytes. A record running past the stream
    // stops the count where the last whole record ended.
    while (rest.size() - at >= 4) {
      const std::uint16_t type = le16(&rest[at]);
      const std::size_t next = at + 4 + le16(&rest[at + 2]);
      if (next > rest.size()) break;
      at = next;
      if (type == biff8::kBof) ++depth;
      // Because the test is <= 0, an EOF seen before any BOF also ends the substream.
      if (type == biff8::kEof && --depth <= 0) break;
    }
    // The length is at least four bytes, or the whole rest if that is shorter. A 2-byte tail gives
    // 2, which can hold no whole record header.
    return std::max<std::size_t>(at, std::min<std::size_t>(rest.size(), 4));
  }

  std::vector<std::uint8_t> stream_;
  InflateBudget& budget_;
  std::vector<std::string> names_;
  std::vector<std::size_t> offsets_;
  Globals globals_;
};

}  // namespace

ReadResult<std::unique_ptr<WorkbookReader>> open_xls(std::span<const std::uint8_t> bytes, InflateBudget& budget) {
  // Any failure to find the stream is returned unchanged.
  auto stream = workbook_stream(bytes, budget);
  if (!stream) return std::unexpected(stream.error());
  auto workbook = std::make_unique<XlsWorkbook>(std::move(*stream), budget);
  // open's failure, such as password for a FILEPASS, is returned unchanged.
  if (auto opened = workbook->open(); !opened) return std::unexpected(opened.error());
  return workbook;
}

}  // namespace tessaly
