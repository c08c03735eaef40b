/*
 * Walks the Workbook stream of an xls file record by record and reads fields that may run from a
 * record into the CONTINUE records after it. `Biff8Records::next` yields each record's data as a
 * view, and `continues` then collects the data of the CONTINUE records that follow. A
 * `Biff8Reader` built from those segments reads integers across segment ends as one byte sequence.
 * Texts are the exception: when their characters cross into a new segment, they first consume that
 * segment's option byte, which may change the character width.
 */
#include "readers/workbooks/biff8_records.h"

#include <algorithm>

#include "readers/workbooks/binary_cells.h"
#include "readers/workbooks/utf16_text.h"

namespace tessaly {

std::optional<Biff8Record> Biff8Records::next() {
  if (at_ >= stream_.size()) return std::nullopt;
  // Fewer than 4 bytes cannot hold a header. `at_` does not move, so every later call reports the
  // same truncation.
  if (stream_.size() - at_ < 4) {
    truncated_ = true;
    return std::nullopt;
  }
  Biff8Record record;
  record.type = le16(&stream_[at_]);
  const std::size_t length = le16(&stream_[at_ + 2]);
  // The previous check guarantees `at_ + 4` is within the stream, so this subtraction cannot
  // underflow.
  if (stream_.size() - at_ - 4 < length) {
    truncated_ = true;
    return std::nullopt;
  }
  record.data = stream_.subspan(at_ + 4, length);
  at_ += 4 + length;
  return record;
}

std::vector<std::span<const std::uint8_t>> Biff8Records::continues() {
  std::vector<std::span<const std::uint8_t>> out;
  // `min` guards an offset given past the end. The type is only peeked at, so the first record
  // that is not a CONTINUE stays for the next `next()`.
  while (stream_.size() - std::min(at_, stream_.size()) >= 4 && le16(&stream_[at_]) == biff8::kContinue) {
    auto record = next();
    // A truncated CONTINUE record ends the list, and `truncated()` reports it.
    if (!record) break;
    out.push_back(record->data);
  }
  return out;
}

bool Biff8Reader::next_segment() {
  // Past the last segment, `segment_` is set to the count, so `at_end` and `characters` keep
  // failing from then on.
  if (segment_ + 1 >= segments_.size()) {
    segment_ = segments_.size();
    return false;
  }
  ++segment_;
  at_ = 0;
  return true;
}

bool Biff8Reader::at_end() {
  // Used-up and empty segments are passed over with no option byte read. This is how integer
  // fields continue across a record boundary.
  while (segment_ < segments_.size() && at_ >= segments_[segment_].size()) {
    if (!next_segment()) return true;
  }
  return segment_ >= segments_.size();
}

bool Biff8Reader::u8(std::uint8_t& out) {
  if (at_end()) return false;
  out = segments_[segment_][at_++];
  return true;
}

bool Biff8Reader::u16(std::uint16_t& out) {
  std::uint8_t low, high;
  if (!u8(low) || !u8(high)) return false;
  // For example, `low` 0x34 and `high` 0x12 give 0x1234.
  out = static_cast<std::uint16_t>(low | (high << 8));
  return true;
}

bool Biff8Reader::u32(std::uint32_t& out) {
  std::uint16_t low, high;
  if (!u16(low) || !u16(high)) return false;
  out = low | (static_cast<std::uint32_t>(high) << 16);
  return true;
}

bool Biff8Reader::skip(std::uint64_t count) {
  while (count > 0) {
    if (at_end()) return false;
    // Each step takes only what is left in the current segment, so a skip can span several
    // segments.
    const std::uint64_t here = std::min<std::uint64_t>(count, segments_[segment_].size() - at_);
    at_ += here;
    count -= here;
  }
  return true;
}

bool Biff8Reader::characters(std::uint32_t count, bool wide, std::string& out) {
  while (count > 0) {
    if (segment_ >= segments_.size()) return false;
    if (at_ >= segments_[segment_].size()) {
      // The characters go on in the next CONTINUE record, after its option byte.
      std::uint8_t options;
      // Bit 0 of the option byte gives the width for the remaining characters, whatever the
      // earlier width was.
      if (!next_segment() || !u8(options)) return false;
      wide = options & 1;
      continue;
    }
    auto segment = segments_[segment_];
    const std::size_t width = wide ? 2 : 1;
    // With 5 wide characters wanted and 7 bytes left, `here` is min(5, 3) = 3, so 6 bytes are
    // read. The odd last byte then gives `here == 0` on the next turn.
    const std::size_t here = std::min<std::size_t>(count, (segment.size() - at_) / width);
    if (here == 0) return false;  // half a character at the end of a record
    auto bytes = segment.subspan(at_, here * width);
    if (wide)
      append_utf16le(out, bytes);
    else
      append_latin1(out, bytes);
    at_ += here * width;
    count -= static_cast<std::uint32_t>(here);
  }
  return true;
}

bool Biff8Reader::unicode_string(std::string& out) {
  std::uint16_t count;
  std::uint8_t options;
  // Bit 0 of the options means two-byte characters.
  return u16(count) && u8(options) && characters(count, options & 1, out);
}

bool Biff8Reader::short_unicode_string(std::string& out) {
  std::uint8_t count, options;
  return u8(count) && u8(options) && characters(count, options & 1, out);
}

bool Biff8Reader::rich_extended_string(std::string& out) {
  std::uint16_t count;
  std::uint8_t options;
  if (!u16(count) || !u8(options)) return false;
  std::uint16_t runs = 0;
  std::uint32_t phonetic_bytes = 0;
  // Bit 0x08 of the options means a count of rich-text runs follows, and bit 0x04 means a byte
  // size of phonetic data follows. Both are read in that order, before the characters.
  if ((options & 0x08) && !u16(runs)) return false;
  if ((options & 0x04) && !u32(phonetic_bytes)) return false;
  // Each run takes 4 bytes. Runs and phonetic data are skipped after the characters and may
  // themselves cross into later segments.
  return characters(count, options & 1, out) && skip(4ull * runs) && skip(phonetic_bytes);
}

}  // namespace tessaly
