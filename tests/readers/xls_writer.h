#pragma once
// A small writer of xls workbooks for the reader tests: BIFF8 records
// (biff8_records.h) in an OLE2 compound file made with libgsf. xlwt writes
// no formula results, encrypted or older workbooks; these tests need them.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace tessaly::testing::xls {

Bytes record(std::uint16_t type, const Bytes& data);

// Cell records of a sheet.
Bytes number(std::uint16_t row, std::uint16_t column, double value, std::uint16_t format = 0);
Bytes label(std::uint16_t row, std::uint16_t column, const std::string& latin1);
// A formula with its stored result: a number, or (type, value) for a
// string (0, its text in the STRING record that follows), a boolean (1), an
// error (2) or an empty string (3).
Bytes formula_number(std::uint16_t row, std::uint16_t column, double value);
Bytes formula_special(std::uint16_t row, std::uint16_t column, std::uint8_t type, std::uint8_t value);
Bytes string_result(const std::string& latin1);

struct Workbook {
  struct Sheet {
    std::string name;
    std::vector<Bytes> cells;
  };
  std::vector<Sheet> sheets;
  // Sheets listed in the globals beyond `sheets`, each pointing at the
  // substream of sheets[0] (a damaged or hostile file).
  std::size_t aliases = 0;
  std::uint16_t version = 0x0600;  // BIFF8
  bool encrypted = false;          // a FILEPASS record in the globals
};

// The Workbook stream alone, and the stream in a compound file.
Bytes workbook_stream(const Workbook& book);
Bytes compound_file(const Bytes& stream);
// A compound file of these streams, by name: an encrypted Office package is
// "EncryptionInfo" and "EncryptedPackage".
Bytes compound_file_of(const std::vector<std::pair<std::string, Bytes>>& streams);

}  // namespace tessaly::testing::xls
