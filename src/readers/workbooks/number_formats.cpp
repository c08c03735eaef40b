/*
 * Decides whether a cell's number format shows a date, a time or a duration. `date_format_code`
 * scans a format code character by character, passing over quoted text, escaped, width and fill
 * characters, and bracketed sections. `NumberFormats` gathers the defined codes and the cell
 * formats while a workbook is read. `resolve` then turns them into one flag per cell format, which
 * `shows_date` looks up.
 */
#include "readers/workbooks/number_formats.h"

#include "core/text.h"

namespace tessaly {

namespace {

using text::ascii_lower;

bool date_letter(char c) {
  c = ascii_lower(c);
  return c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 's';
}

// "[h]", "[mm]", "[ss]": elapsed time, one letter repeated.
bool elapsed_time(std::string_view inside) {
  if (inside.empty()) return false;
  char first = ascii_lower(inside.front());
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : inside) {
    if (ascii_lower(c) != first) return false;
  }
  return true;
}

}  // namespace

bool builtin_date_format(std::uint32_t id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

bool date_format_code(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      // An unclosed quote makes the rest of the code quoted text, so no date letter can follow.
      std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips the single character that the escape, width or fill mark applies to.
      ++i;
    } else if (c == '[') {
      std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      // "[h]:mm" counts as a date at its bracket. "[Red]0.00" and "[$-409]0" do not, because their
      // bracket contents are not one repeated h, m or s.
      if (elapsed_time(code.substr(i + 1, close - i - 1))) return true;
      i = close;
    } else if (date_letter(c)) {
      return true;
    }
  }
  return false;
}

void NumberFormats::resolve() {
  // Clearing first lets `resolve` run again after more formats are added.
  cell_dates_.clear();
  for (std::uint32_t id : cell_format_ids_) {
    auto defined = date_codes_.find(id);
    // A defined code wins over the built-in meaning. Id 14 with no code of its own shows a date,
    // but id 14 defined as "0.00" does not.
    cell_dates_.push_back(defined != date_codes_.end() ? defined->second : builtin_date_format(id));
  }
}

}  // namespace tessaly
