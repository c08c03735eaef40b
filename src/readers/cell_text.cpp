/*
 * Turns a spreadsheet cell into display text: whole numbers as integers, other numbers rounded to
 * six decimals in fixed notation, date-time serials as dates with an optional hour and minute,
 * text trimmed, and one error text renamed.
 */
#include "readers/cell_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace tessaly {

namespace {

// Whole numbers below this magnitude print through int64; larger ones go through shortest_fixed.
constexpr double kWholeNumberLimit = 1e15;
constexpr double kMillisPerDay = 86'400'000.0;

// Shortest decimal form that reads back as the same double, never with an
// exponent.
std::string shortest_fixed(double value) {
  // Room for the longest fixed form of any finite double, whose integer part has up to 309 digits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}

std::string number_text(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kWholeNumberLimit) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Rounds to six decimals: 0.1234567 becomes round(123456.7) / 1e6 = 0.123457.
  double scaled = value * 1e6;
  // Past 1.8e302 the scaling overflows; such values have no decimals anyway.
  double rounded = std::isfinite(scaled) ? std::round(scaled) / 1e6 : value;
  return shortest_fixed(rounded);
}

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
}

}  // namespace

std::optional<std::string> serial_date_time(double serial, bool epoch_1904) {
  // Moves a 1904-based serial onto the 1900 count, 1462 days later.
  if (epoch_1904) serial += 1462;
  // Serials below 60 move up a day: serial 1 becomes 2 days after 1899-12-30, that is 1900-01-01,
  // while serial 61 stays 1900-03-01.
  if (serial < 60) serial += 1;
  const double millis = serial * kMillisPerDay;
  // About 25 million years either way: far past the years a date here may hold.
  if (!(std::fabs(millis) < 1e18)) return std::nullopt;
  const std::int64_t m = std::llround(millis);
  constexpr std::int64_t kMillis = 86'400'000;
  std::int64_t days = m / kMillis;
  std::int64_t of_day = m % kMillis;
  // Floor division: -0.25 days gives days -1 with of_day at 18 hours, not day 0 with a negative
  // time.
  if (of_day < 0) {
    of_day += kMillis;
    days -= 1;
  }
  constexpr std::int64_t k18991230 = -25569;  // days from 1970-01-01
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days + k18991230, year, month, day);
  // Years outside 1 to 9999 give no date, and cell_text then prints the raw serial.
  if (year < 1 || year > 9999) return std::nullopt;
  if (of_day == 0) return fmt::format("{:04}-{:02}-{:02}", year, month, day);
  // Seconds and milliseconds are dropped, not rounded.
  const std::int64_t minutes = of_day / 60'000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, minutes / 60, minutes % 60);
}

std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::empty: return {};
    case CellKind::integer: return std::to_string(cell.integer);
    case CellKind::number: return number_text(cell.number);
    case CellKind::text:
    case CellKind::iso_text: return text::trim(cell.text);
    case CellKind::boolean: return cell.flag ? "true" : "false";
    case CellKind::date_time: {
      auto when = serial_date_time(cell.number, cell.epoch_1904);
      return when ? std::move(*when) : shortest_fixed(cell.number);
    }
    // Only #GETTING_DATA is renamed; every other error text passes through as it is.
    case CellKind::error: return cell.text == "#GETTING_DATA" ? std::string("#DATA!") : std::string(cell.text);
  }
  return {};
}

}  // namespace tessaly
