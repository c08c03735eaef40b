#pragma once
// The record stream of an xls workbook (BIFF8): records of a 16-bit type, a
// 16-bit length and that many bytes, and the texts stored in them, which
// may run on into the CONTINUE records that follow.
//
//   offset 0  type    (little-endian)
//   offset 2  length  (at most 8,224 in BIFF8)
//   offset 4  data
//
// When a text's characters run past the end of a record, the next CONTINUE
// record starts with one option byte that says again whether the characters
// are one byte (Latin-1) or two (UTF-16LE) wide; other fields continue as
// they are.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

namespace biff8 {
inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kContinue = 0x003C;
}  // namespace biff8

struct Biff8Record {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;
};

class Biff8Records {
 public:
  Biff8Records(std::span<const std::uint8_t> stream, std::size_t offset) : stream_(stream), at_(offset) {}

  // The next record; none at the end of the stream or at a record that runs
  // past it (then truncated() is true).
  std::optional<Biff8Record> next();
  bool truncated() const { return truncated_; }

  // The data of the CONTINUE records right after the last record read.
  std::vector<std::span<const std::uint8_t>> continues();

 private:
  std::span<const std::uint8_t> stream_;
  std::size_t at_;
  bool truncated_ = false;
};

// Reads fields across a record and its CONTINUE records. Every read fails
// (false) past the end, and then the reader stays failed.
class Biff8Reader {
 public:
  explicit Biff8Reader(std::vector<std::span<const std::uint8_t>> segments) : segments_(std::move(segments)) {}
  explicit Biff8Reader(std::span<const std::uint8_t> record) : segments_{record} {}

  bool at_end();
  bool u8(std::uint8_t& out);
  bool u16(std::uint16_t& out);
  bool u32(std::uint32_t& out);
  bool skip(std::uint64_t count);

  // A text of 16-bit length and option byte (XLUnicodeString).
  bool unicode_string(std::string& out);
  // A text of 8-bit length (ShortXLUnicodeString: sheet names).
  bool short_unicode_string(std::string& out);
  // A shared-string-table item: rich-text runs and phonetic data skipped
  // (XLUnicodeRichExtendedString).
  bool rich_extended_string(std::string& out);

 private:
  bool characters(std::uint32_t count, bool wide, std::string& out);
  bool next_segment();

  std::vector<std::span<const std::uint8_t>> segments_;
  std::size_t segment_ = 0, at_ = 0;
};

}  // namespace tessaly
