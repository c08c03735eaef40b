// Cell texts: every kind of cell as the answer writes it, and the date
// formats that make a number a date-time.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "readers/workbooks/cell_text.h"
#include "readers/workbooks/number_formats.h"

namespace tessaly {
namespace {

Cell number(double v) { return Cell{.kind = CellKind::number, .number = v}; }
Cell integer(std::int64_t v) { return Cell{.kind = CellKind::integer, .integer = v}; }
Cell text(std::string_view v) { return Cell{.kind = CellKind::text, .text = v}; }
Cell serial(double v, bool epoch_1904 = false) {
  return Cell{.kind = CellKind::date_time, .epoch_1904 = epoch_1904, .number = v};
}

TEST(CellText, EveryKind) {
  struct Case {
    Cell cell;
    std::string expected;
  };
  const Case cases[] = {
      {Cell{}, ""},
      {integer(42), "42"},
      {integer(-7), "-7"},
      {integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      // Integral floating-point values below 10^15 are integers.
      {number(42.0), "42"},
      {number(3.0), "3"},
      {number(-0.0), "0"},
      {number(-12.0), "-12"},
      {number(999999999999999.0), "999999999999999"},
      // Everything else is rounded to six decimals, halves away from zero.
      {number(2.50), "2.5"},
      {number(1.0 / 3), "0.333333"},
      {number(0.1 + 0.2), "0.3"},
      {number(3.14159265), "3.141593"},
      {number(0.0000004), "0"},
      {number(-0.0000004), "-0"},
      {number(0.0000005), "0.000001"},
      {number(-2.0000005), "-2.000001"},
      {number(1e15), "1000000000000000"},
      {number(1.5e20), "150000000000000000000"},
      {number(1e300), "1" + std::string(300, '0')},
      {number(std::numeric_limits<double>::max()), "17976931348623157" + std::string(292, '0')},
      {number(1e-7), "0"},
      {number(12345.6789), "12345.6789"},
      {number(-1234567.0000001), "-1234567"},
      {number(123456789.123456), "123456789.123456"},
      {number(1234567890.5), "1234567890.5"},
      {text("  padded\t"), "padded"},
      {text("\u00a0\u3000 inner  space \u2029"), "inner  space"},
      {text("   "), ""},
      {Cell{.kind = CellKind::iso_text, .text = " 2024-03-05T14:30:00 "}, "2024-03-05T14:30:00"},
      {Cell{.kind = CellKind::boolean, .flag = true}, "true"},
      {Cell{.kind = CellKind::boolean, .flag = false}, "false"},
      {Cell{.kind = CellKind::error, .text = "#DIV/0!"}, "#DIV/0!"},
      {Cell{.kind = CellKind::error, .text = "#GETTING_DATA"}, "#DATA!"},
      {Cell{.kind = CellKind::error, .text = "#SPILL!"}, "#SPILL!"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(c.cell), c.expected) << c.expected;
}

// Digits from the first to the last non-zero one ("0.0250" has 2, "1.5e+20" 2).
std::size_t significant_digits(std::string_view text) {
  text = text.substr(0, text.find('e'));
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  return digits.find_last_not_of('0') + 1 - first;
}

// Any number: the text reads back as the value rounded to six decimals, has
// no exponent, and has no more significant digits than the shortest form of
// that double.
TEST(CellText, NumbersReadBackShortest) {
  std::uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 200000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const double magnitude = std::pow(10.0, static_cast<int>(x % 40) - 12);
    const double v = (static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * magnitude;
    if (std::trunc(v) == v && std::fabs(v) < 1e15) continue;
    const std::string text = cell_text(number(v));
    const double rounded = std::round(v * 1e6) / 1e6;
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), rounded) << v << " gave " << text;
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    char shortest[64];
    auto end = std::to_chars(shortest, shortest + sizeof shortest, rounded).ptr;
    std::string_view form(shortest, static_cast<std::size_t>(end - shortest));
    ASSERT_LE(significant_digits(text), significant_digits(form)) << v << " gave " << text << ", not " << form;
  }
}

TEST(CellText, DateTimes) {
  struct Case {
    double serial;
    bool epoch_1904;
    std::string expected;
  };
  const Case cases[] = {
      {45356, false, "2024-03-05"},
      {45356 + (14 * 3600 + 30 * 60 + 59) / 86400.0, false, "2024-03-05 14:30"},  // seconds dropped
      {45356 + 59.9 / 86400, false, "2024-03-05 00:00"},                          // not midnight, though it shows 00:00
      {1, false, "1900-01-01"},
      {59, false, "1900-02-28"},
      {60, false, "1900-02-28"},  // the day that never was falls on its neighbour
      {61, false, "1900-03-01"},
      {0, true, "1904-01-01"},
      {0.5, false, "1899-12-31 12:00"},  // a twelve-hour duration
      {0, false, "1899-12-31"},
      {-1, false, "1899-12-30"},
      {2958465, false, "9999-12-31"},
      {1.0 / 86400000 * 0.5, false, "1899-12-31 00:00"},  // half a millisecond rounds up
      // Outside the years 1 to 9999: the serial itself, unrounded.
      {2958466, false, "2958466"},
      {-693595, false, "-693595"},
      {1e20, false, "100000000000000000000"},
      {2958466.123456789, false, "2958466.123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(cell_text(serial(c.serial, c.epoch_1904)), c.expected) << c.serial;
  EXPECT_EQ(cell_text(serial(-693594)), "0001-01-01");
}

TEST(NumberFormats, WhichShowDates) {
  for (std::uint32_t id : {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47}) EXPECT_TRUE(builtin_date_format(id)) << id;
  for (std::uint32_t id : {0, 1, 2, 9, 10, 11, 13, 23, 44, 48, 49, 164}) EXPECT_FALSE(builtin_date_format(id)) << id;

  struct Case {
    const char* code;
    bool date;
  };
  const Case cases[] = {
      {"yyyy-mm-dd", true},
      {"d/m/yy h:mm", true},
      {"HH:MM:SS", true},
      {"[h]:mm", true},
      {"[mm]", true},
      {"[ss].00", true},
      {"[Red][h]", true},
      {"[$-409]mmmm d, yyyy", true},
      {"General", false},
      {"0.00", false},
      {"#,##0.00 \"days\"", false},
      {"0\\d", false},
      {"0.0 \\h\\r\\s", false},
      {"_(* #,##0_);_(* (#,##0);_(* \"-\"??_);_(@_)", false},
      {"[Red]0.00;[Blue]-0.00", false},
      {"[$USD] #,##0", false},
      {"[>=100]0;0.0", false},
      {"0.00E+00", false},
      {"@", false},
      {"\"unterminated", false},
  };
  for (const auto& c : cases) EXPECT_EQ(date_format_code(c.code), c.date) << c.code;

  // A code the workbook defines wins over the built-in meaning of its id.
  NumberFormats formats;
  formats.add_cell_format(0);
  formats.add_cell_format(14);
  formats.add_cell_format(164);
  formats.add_cell_format(22);
  formats.define(164, "dd.mm.yyyy");
  formats.define(22, "0.00");
  formats.resolve();
  EXPECT_FALSE(formats.shows_date(0));
  EXPECT_TRUE(formats.shows_date(1));
  EXPECT_TRUE(formats.shows_date(2));
  EXPECT_FALSE(formats.shows_date(3));
  EXPECT_FALSE(formats.shows_date(99));
}

}  // namespace
}  // namespace tessaly
