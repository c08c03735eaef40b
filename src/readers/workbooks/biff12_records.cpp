/*
 * Splits a binary part of an xlsb workbook into records and reads the fields of one record in
 * order. `Biff12Records::next` reads each record's type and length as variable-length integers
 * with the local `varint`, then returns the data as a view into the part, with no copy.
 * `Biff12Fields` walks one record's data with its own position. Each read checks the bytes left
 * before it moves that position, so a read that fails leaves the position where it was.
 */
#include "readers/workbooks/biff12_records.h"

#include "readers/workbooks/binary_cells.h"
#include "readers/workbooks/utf16_text.h"

namespace tessaly {

namespace {

// A variable-length integer of at most `bytes` bytes.
bool varint(std::span<const std::uint8_t> part, std::size_t& at, int bytes, std::uint32_t& out) {
  // Each byte adds 7 bits, lowest bits first, and a byte whose high bit is clear ends the number:
  // the bytes 0x81 0x01 give 1 | (1 << 7) = 129. The function fails when the part ends first or
  // when all `bytes` bytes have the high bit set. `at` still moves past whatever bytes were read.
  out = 0;
  for (int i = 0; i < bytes; ++i) {
    if (at >= part.size()) return false;
    const std::uint8_t b = part[at++];
    out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

}  // namespace

std::optional<Biff12Record> Biff12Records::next() {
  if (at_ >= part_.size()) return std::nullopt;
  Biff12Record record;
  std::uint32_t length;
  // The check is written as `size - at_ < length`, which cannot wrap, because after the varints
  // `at_` never passes the size.
  if (!varint(part_, at_, 2, record.type) || !varint(part_, at_, 4, length) || part_.size() - at_ < length) {
    truncated_ = true;
    // Moving to the end makes every later call return none without reading the damaged bytes
    // again.
    at_ = part_.size();
    return std::nullopt;
  }
  record.data = part_.subspan(at_, length);
  at_ += length;
  return record;
}

bool Biff12Fields::u8(std::uint8_t& out) {
  if (data_.size() - at_ < 1) return false;
  out = data_[at_++];
  return true;
}

bool Biff12Fields::u16(std::uint16_t& out) {
  if (data_.size() - at_ < 2) return false;
  out = le16(&data_[at_]);
  at_ += 2;
  return true;
}

bool Biff12Fields::u32(std::uint32_t& out) {
  if (data_.size() - at_ < 4) return false;
  out = le32(&data_[at_]);
  at_ += 4;
  return true;
}

bool Biff12Fields::real(double& out) {
  if (data_.size() - at_ < 8) return false;
  out = le_double(&data_[at_]);
  at_ += 8;
  return true;
}

bool Biff12Fields::skip(std::size_t count) {
  if (data_.size() - at_ < count) return false;
  at_ += count;
  return true;
}

bool Biff12Fields::wide_string(std::string& out) {
  std::uint32_t count;
  // The count is compared with half the bytes left, so a huge count cannot overflow `2 * count`
  // before the check.
  if (!u32(count) || (data_.size() - at_) / 2 < count) return false;
  append_utf16le(out, data_.subspan(at_, 2ull * count));
  at_ += 2ull * count;
  return true;
}

bool Biff12Fields::nullable_wide_string(std::optional<std::string>& out) {
  // The marker is only peeked at, so that when it is absent `wide_string` reads the same four
  // bytes again as the count.
  if (data_.size() - at_ >= 4 && le32(&data_[at_]) == 0xFFFFFFFFu) {
    at_ += 4;
    out.reset();
    return true;
  }
  std::string text;
  if (!wide_string(text)) return false;
  out = std::move(text);
  return true;
}

}  // namespace tessaly
