#pragma once
// The record stream of the binary parts of an xlsb workbook (BIFF12): each
// record is its type and its length as variable-length integers, then that
// many bytes.
//
//   type    1 or 2 bytes, 7 bits each, low bits first; the high bit of a
//           byte says another follows
//   length  1 to 4 bytes, the same way
//   data    `length` bytes
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tessaly {

namespace biff12 {
// The records this reader knows.
enum : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellText = 6,
  kCellSharedString = 7,
  kFormulaText = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedStringItem = 19,
  kFormat = 44,
  kCellFormat = 47,
  kCellRichText = 62,
  kBeginBook = 131,
  kBeginSheetData = 145,
  kEndSheetData = 146,
  kWorkbookProperties = 153,
  kBundledSheet = 156,
  kBeginSharedStrings = 159,
  kBeginCellFormats = 617,
  kEndCellFormats = 618,
};
}  // namespace biff12

struct Biff12Record {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> data;
};

class Biff12Records {
 public:
  explicit Biff12Records(std::span<const std::uint8_t> part) : part_(part) {}
  // The next record; none at the end or at a record that does not fit (then
  // truncated() is true).
  std::optional<Biff12Record> next();
  bool truncated() const { return truncated_; }

 private:
  std::span<const std::uint8_t> part_;
  std::size_t at_ = 0;
  bool truncated_ = false;
};

// Fields of one record, read in order; every read fails past the end.
class Biff12Fields {
 public:
  explicit Biff12Fields(std::span<const std::uint8_t> data) : data_(data) {}
  bool u8(std::uint8_t& out);
  bool u16(std::uint16_t& out);
  bool u32(std::uint32_t& out);
  bool real(double& out);
  bool skip(std::size_t count);
  // A count of UTF-16 characters, then the characters (XLWideString).
  bool wide_string(std::string& out);
  // The same, where a count of 0xFFFFFFFF means none (XLNullableWideString).
  bool nullable_wide_string(std::optional<std::string>& out);

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace tessaly
