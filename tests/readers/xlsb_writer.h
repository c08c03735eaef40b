#pragma once
// A small writer of xlsb workbooks for the reader tests: BIFF12 records
// (biff12_records.h) in an Office Open XML package. Nothing in Debian
// writes xlsb, so the tests make their own; each record is written as the
// format lays it out, so a test can also write one that is wrong.
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace tessaly::testing::xlsb {

// One record: its type and length as variable-length integers, then data.
Bytes record(std::uint32_t type, const Bytes& data);

// Records of a sheet's data. A cell's style is an index into the workbook's
// cell formats.
Bytes row(std::uint32_t index);
Bytes real(std::uint32_t column, double value, std::uint32_t style = 0);
Bytes rk(std::uint32_t column, std::uint32_t rk, std::uint32_t style = 0);
Bytes text(std::uint32_t column, const std::u16string& value);
Bytes rich_text(std::uint32_t column, const std::u16string& value);
Bytes shared(std::uint32_t column, std::uint32_t index, std::uint32_t style = 0);
Bytes boolean(std::uint32_t column, bool value);
Bytes error(std::uint32_t column, std::uint8_t code);
Bytes blank(std::uint32_t column, std::uint32_t style);
Bytes formula_real(std::uint32_t column, double value, std::uint32_t style = 0);
Bytes formula_text(std::uint32_t column, const std::u16string& value);
Bytes formula_boolean(std::uint32_t column, bool value);
Bytes formula_error(std::uint32_t column, std::uint8_t code);

// A worksheet part around these data records.
Bytes worksheet(const std::vector<Bytes>& data);
// A chart sheet part: no sheet data.
Bytes chartsheet();

struct Workbook {
  struct Sheet {
    std::u16string name;
    Bytes part;
    std::uint32_t state = 0;  // 0 visible, 1 hidden
    bool chart = false;       // a chart sheet part (chartsheet())
  };
  std::vector<Sheet> sheets;
  std::vector<std::u16string> strings;
  std::vector<std::pair<std::uint16_t, std::u16string>> formats;  // (id, code)
  std::vector<std::uint16_t> cell_formats = {0};                  // format id of each
  bool epoch_1904 = false;
};

Bytes package(const Workbook& book);

}  // namespace tessaly::testing::xlsb
