#pragma once
// What the two binary workbook formats (xls and xlsb) share: little-endian
// fields, RK numbers and error codes.
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>

#include "readers/workbooks/cell_text.h"

namespace tessaly {

inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline double le_double(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  return std::bit_cast<double>(bits);
}

// An RK number: a 30-bit integer or the top 30 bits of a double, either
// possibly divided by 100. A whole integer stays an integer.
inline Cell rk_number(std::uint32_t rk) {
  Cell cell;
  const bool divided = rk & 1;
  if (rk & 2) {
    const std::int64_t value = static_cast<std::int32_t>(rk) >> 2;
    if (divided) {
      cell.kind = CellKind::number;
      cell.number = static_cast<double>(value) / 100;
    } else {
      cell.kind = CellKind::integer;
      cell.integer = value;
    }
  } else {
    double value = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
    cell.kind = CellKind::number;
    cell.number = divided ? value / 100 : value;
  }
  return cell;
}

// The text of a cell error code; none for a code the formats do not define.
inline std::optional<std::string_view> binary_error_text(std::uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return std::nullopt;
  }
}

// A number cell, made a date-time when its format shows a date.
inline Cell numeric_cell(Cell number, bool shows_date, bool epoch_1904) {
  if (!shows_date) return number;
  Cell cell;
  cell.kind = CellKind::date_time;
  cell.number = number.kind == CellKind::integer ? static_cast<double>(number.integer) : number.number;
  cell.epoch_1904 = epoch_1904;
  return cell;
}

}  // namespace tessaly
