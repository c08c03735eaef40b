#pragma once
// One spreadsheet cell as a reader found it, and the text it becomes in the
// answer of read_sheets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

enum class CellKind : std::uint8_t {
  empty,
  integer,
  number,  // a floating-point value
  text,
  boolean,
  date_time,  // a number whose format shows a date, a time or a duration
  iso_text,   // a date or duration the file holds as ISO text (ods)
  error,      // the error's text as the file names it ("#DIV/0!")
};

// A value type: texts are views into the reader's memory, valid while the
// reader hands the cell over.
struct Cell {
  CellKind kind = CellKind::empty;
  bool flag = false;        // boolean
  bool epoch_1904 = false;  // date_time: the workbook counts days from 1904
  std::int64_t integer = 0;
  double number = 0;      // number, and the serial of a date_time
  std::string_view text;  // text, iso_text, error
  // The text is a view into a table of the workbook (shared strings) that
  // stays put for the whole walk: the same view is the same text, however
  // many cells repeat it.
  bool shared = false;
};

// The cell's text in the answer:
//   empty "", integers in decimal, booleans "true"/"false";
//   a floating-point value that is integral and below 10^15 in magnitude as
//   an integer (-0.0 gives "0"); any other rounded to 6 decimals, halves
//   away from zero, in the shortest form that reads back, without exponent;
//   texts and ISO texts trimmed of Unicode white space;
//   a date-time as "%Y-%m-%d", or "%Y-%m-%d %H:%M" when its time of day is
//   not midnight (seconds dropped); outside the years 1 to 9999 its serial,
//   shortest and unrounded;
//   errors as named, "#GETTING_DATA" written "#DATA!".
std::string cell_text(const Cell& cell);

// The cell's text as the answer holds it, as a view, for the kinds whose text
// the file holds (text, iso_text): a text can be measured before it is
// copied. None for the other kinds.
std::optional<std::string_view> held_cell_text(const Cell& cell);

// The calendar date-time of a serial: days since 1899-12-30 (1904-01-01 with
// the 1904 epoch), serials below 60 shifted by one day so that 1 is
// 1900-01-01, rounded to the millisecond. None outside the years 1 to 9999.
std::optional<std::string> serial_date_time(double serial, bool epoch_1904);

}  // namespace tessaly
