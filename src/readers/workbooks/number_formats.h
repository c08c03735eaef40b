#pragma once
// Which number formats show a date, a time or a duration: xlsx, xlsb and xls
// store dates as plain numbers and only the cell's format tells them apart.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaly {

// The built-in formats 14 to 22 and 45 to 47.
bool builtin_date_format(std::uint32_t id);

// A format code with a day, month, year, hour, minute or second code (d, m,
// y, h, s in either case) outside quoted text, escaped characters ("\x",
// and the "_x" and "*x" of widths and fills) and brackets, where only the
// elapsed-time codes [h], [m] and [s] count; colours, conditions and locales
// in brackets do not.
bool date_format_code(std::string_view code);

// The formats of one workbook: the codes it defines by id, and its cell
// formats (by index, as cells refer to them) with the id each uses. A code
// the workbook defines wins over the built-in meaning of its id.
class NumberFormats {
 public:
  void define(std::uint32_t id, std::string_view code) { date_codes_[id] = date_format_code(code); }
  // Cell formats in the order the workbook lists them.
  void add_cell_format(std::uint32_t format_id) { cell_format_ids_.push_back(format_id); }
  // Once every format is known, before the first shows_date.
  void resolve();
  // An index without a cell format is a plain number.
  bool shows_date(std::uint32_t cell_format) const {
    return cell_format < cell_dates_.size() && cell_dates_[cell_format];
  }

 private:
  std::unordered_map<std::uint32_t, bool> date_codes_;
  std::vector<std::uint32_t> cell_format_ids_;
  std::vector<bool> cell_dates_;
};

}  // namespace tessaly
