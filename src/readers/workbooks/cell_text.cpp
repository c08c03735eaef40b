#include "readers/workbooks/cell_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/text.h"

namespace tessaly {

namespace {

constexpr double kWholeNumberLimit = 1e15;
constexpr double kMillisPerDay = 86'400'000.0;

// The shortest digits that read back as the same double, written out
// without an exponent (1e300 is a one and 300 zeros, not its exact binary
// value).
std::string shortest_fixed(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (text.find('e') == std::string_view::npos) return std::string(text);  // nan, inf
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t mark = text.find('e');
  std::string digits(text.substr(0, mark));
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  int exponent = 0;
  std::string_view power = text.substr(mark + 1);
  if (power.front() == '+') power.remove_prefix(1);
  std::from_chars(power.data(), power.data() + power.size(), exponent);
  const int before_point = exponent + 1;
  if (before_point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-before_point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(before_point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(before_point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(before_point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(before_point));
  }
  return out;
}

// millionths / 10^6 in decimal, trailing zeros dropped. For fewer than 10^15
// millionths this is the shortest form of the double nearest to it: it reads
// back as that double, and no two decimals of 15 or fewer significant digits
// read back as the same double.
std::string millionths_text(double millionths) {
  char buffer[32];
  char* p = buffer;
  if (std::signbit(millionths)) *p++ = '-';
  const auto n = static_cast<std::uint64_t>(std::fabs(millionths));
  p = std::to_chars(p, buffer + sizeof buffer, n / 1'000'000).ptr;
  std::uint64_t fraction = n % 1'000'000;
  if (fraction != 0) {
    int digits = 6;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --digits;
    }
    *p++ = '.';
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    p += digits;
  }
  return std::string(buffer, p);
}

std::string number_text(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < kWholeNumberLimit) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  double scaled = value * 1e6;
  // Past 1.8e302 the scaling overflows; such values have no decimals anyway.
  if (!std::isfinite(scaled)) return shortest_fixed(value);
  double millionths = std::round(scaled);
  if (std::fabs(millionths) < kWholeNumberLimit) return millionths_text(millionths);
  return shortest_fixed(millionths / 1e6);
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

bool ascii_visible(char c) { return c > ' ' && c < 0x7F; }

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Most texts begin and end with a visible ASCII character and need no look
// at the Unicode properties; ASCII white space, however long a run of it a
// file makes, is skipped without them too.
std::string_view trimmed(std::string_view text) {
  if (!text.empty() && ascii_visible(text.front()) && ascii_visible(text.back())) return text;
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text::trim_view(text);
}

}  // namespace

std::optional<std::string> serial_date_time(double serial, bool epoch_1904) {
  if (epoch_1904) serial += 1462;
  if (serial < 60) serial += 1;
  const double millis = serial * kMillisPerDay;
  // About 25 million years either way: far past the years a date here may hold.
  if (!(std::fabs(millis) < 1e18)) return std::nullopt;
  const std::int64_t m = std::llround(millis);
  constexpr std::int64_t kMillis = 86'400'000;
  std::int64_t days = m / kMillis;
  std::int64_t of_day = m % kMillis;
  if (of_day < 0) {
    of_day += kMillis;
    days -= 1;
  }
  constexpr std::int64_t k18991230 = -25569;  // days from 1970-01-01
  std::int64_t year;
  unsigned month, day;
  civil_from_days(days + k18991230, year, month, day);
  if (year < 1 || year > 9999) return std::nullopt;
  if (of_day == 0) return fmt::format("{:04}-{:02}-{:02}", year, month, day);
  const std::int64_t minutes = of_day / 60'000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, minutes / 60, minutes % 60);
}

std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::empty:
      return {};
    case CellKind::integer:
      return std::to_string(cell.integer);
    case CellKind::number:
      return number_text(cell.number);
    case CellKind::text:
    case CellKind::iso_text:
      return std::string(trimmed(cell.text));
    case CellKind::boolean:
      return cell.flag ? "true" : "false";
    case CellKind::date_time: {
      auto when = serial_date_time(cell.number, cell.epoch_1904);
      return when ? std::move(*when) : shortest_fixed(cell.number);
    }
    case CellKind::error:
      return cell.text == "#GETTING_DATA" ? std::string("#DATA!") : std::string(cell.text);
  }
  return {};
}

std::optional<std::string_view> held_cell_text(const Cell& cell) {
  if (cell.kind != CellKind::text && cell.kind != CellKind::iso_text) return std::nullopt;
  return trimmed(cell.text);
}

}  // namespace tessaly
