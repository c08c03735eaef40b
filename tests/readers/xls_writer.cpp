/*
 * Builds BIFF8 records as bytes and packs them into an OLE2 compound file with libgsf, so a test
 * can give the reader a record stream laid out exactly as it wants, wrong records included. Each
 * cell helper fills a fixed cell header and its payload and wraps them with record().
 * workbook_stream writes the globals first, then one substream per sheet holding the caller's
 * records unchanged between a BOF and an EOF, and puts each sheet's offset in the stream into its
 * BOUNDSHEET record. compound_file stores the finished stream under the name "Workbook".
 */
#include "xls_writer.h"

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>

#include <stdexcept>

#include "little_endian.h"

namespace tessaly::testing::xls {

using little_endian::f64;
using little_endian::u16;
using little_endian::u32;
using little_endian::u8;

namespace {

enum : std::uint16_t {
  kBof = 0x0809,
  kEof = 0x000A,
  kBoundSheet = 0x0085,
  kXf = 0x00E0,
  kFilePass = 0x002F,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kFormula = 0x0006,
  kString = 0x0207,
};

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The six bytes that open each cell record here: row, column and the format index. Only number
// passes a format through, and it defaults to 0.
Bytes cell(std::uint16_t row, std::uint16_t column, std::uint16_t format) {
  Bytes data;
  u16(data, row);
  u16(data, column);
  u16(data, format);
  return data;
}

// The tail of a FORMULA record after its result: flags, a cache id and an
// empty expression.
void formula_tail(Bytes& data) {
  u16(data, 0);
  u32(data, 0);
  u16(data, 0);
}

Bytes bof(std::uint16_t version, std::uint16_t kind) {
  Bytes data;
  u16(data, version);
  u16(data, kind);
  u16(data, 0x0DBB);  // build
  u16(data, 0x07CC);  // year
  u32(data, 0);
  u32(data, 0x06);
  return record(kBof, data);
}

}  // namespace

// A four-byte header of type and data length, each 16 bits, then the data. The length is cast to
// 16 bits, so data must stay under 65536 bytes or the header will not match it.
Bytes record(std::uint16_t type, const Bytes& data) {
  Bytes out;
  u16(out, type);
  u16(out, static_cast<std::uint16_t>(data.size()));
  append(out, data);
  return out;
}

Bytes number(std::uint16_t row, std::uint16_t column, double value, std::uint16_t format) {
  Bytes data = cell(row, column, format);
  f64(data, value);
  return record(kNumber, data);
}

Bytes label(std::uint16_t row, std::uint16_t column, const std::string& latin1) {
  Bytes data = cell(row, column, 0);
  u16(data, static_cast<std::uint16_t>(latin1.size()));
  u8(data, 0);  // one byte a character
  data.insert(data.end(), latin1.begin(), latin1.end());
  return record(kLabel, data);
}

Bytes formula_number(std::uint16_t row, std::uint16_t column, double value) {
  Bytes data = cell(row, column, 0);
  f64(data, value);
  formula_tail(data);
  return record(kFormula, data);
}

// The eight-byte result slot holds the type, a zero, the value and three zeros. Its last two
// bytes, 0xFFFF, set it apart from the double that formula_number stores in the same place. A
// string result (type 0) has no text here and takes it from a STRING record that the caller must
// place next.
Bytes formula_special(std::uint16_t row, std::uint16_t column, std::uint8_t type, std::uint8_t value) {
  Bytes data = cell(row, column, 0);
  for (std::uint8_t b : {type, std::uint8_t{0}, value, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}}) u8(data, b);
  u16(data, 0xFFFF);
  formula_tail(data);
  return record(kFormula, data);
}

Bytes string_result(const std::string& latin1) {
  Bytes data;
  u16(data, static_cast<std::uint16_t>(latin1.size()));
  u8(data, 0);
  data.insert(data.end(), latin1.begin(), latin1.end());
  return record(kString, data);
}

Bytes workbook_stream(const Workbook& book) {
  Bytes globals = bof(book.version, 0x0005);
  // FILEPASS comes straight after the globals' BOF and adds 10 bytes to them. The sheet offsets
  // below start from globals.size(), so they already count it.
  if (book.encrypted) append(globals, record(kFilePass, Bytes(6, 0)));
  Bytes xf(20, 0);
  append(globals, record(kXf, xf));
  // The sheets' offsets are known once the globals' length is: the
  // BOUNDSHEET records have a fixed length for a given name.
  std::vector<Bytes> bound;
  // Aliases reuse the name of sheets[0] and, further down, its offset, so sheets must not be empty
  // when aliases is above zero.
  const std::size_t listed = book.sheets.size() + book.aliases;
  for (std::size_t i = 0; i < listed; ++i) {
    const std::string& name = i < book.sheets.size() ? book.sheets[i].name : book.sheets[0].name;
    Bytes data;
    // A zero placeholder for the substream offset, filled in below. Then a zero 16-bit field, the
    // name's length in one byte (so names must stay under 256 bytes) and a zero flag for one byte
    // a character.
    u32(data, 0);
    u16(data, 0);
    u8(data, static_cast<std::uint8_t>(name.size()));
    u8(data, 0);
    data.insert(data.end(), name.begin(), name.end());
    bound.push_back(data);
  }
  // For example, one sheet named "S" gives a BOF of 20 bytes, an XF of 24, a BOUNDSHEET of 4 + 9 =
  // 13 and an EOF of 4, so its substream starts at offset 61.
  std::size_t globals_size = globals.size() + 4;  // and its EOF
  for (const auto& b : bound) globals_size += 4 + b.size();
  std::vector<Bytes> substreams;
  std::vector<std::uint32_t> offsets;
  std::size_t at = globals_size;
  for (const auto& sheet : book.sheets) {
    Bytes sub = bof(book.version, 0x0010);
    for (const auto& c : sheet.cells) append(sub, c);
    append(sub, record(kEof, {}));
    // Offsets count from the start of the stream, which is where the globals begin.
    offsets.push_back(static_cast<std::uint32_t>(at));
    at += sub.size();
    substreams.push_back(std::move(sub));
  }
  for (std::size_t i = 0; i < bound.size(); ++i) {
    const std::uint32_t offset = offsets[i < offsets.size() ? i : 0];
    // Overwrites the four placeholder bytes with the offset, low byte first. An alias (i past the
    // real sheets) gets the first sheet's offset, so the reader walks that substream once more.
    for (int k = 0; k < 4; ++k) bound[i][k] = static_cast<std::uint8_t>(offset >> (8 * k));
    append(globals, record(kBoundSheet, bound[i]));
  }
  append(globals, record(kEof, {}));
  for (const auto& sub : substreams) append(globals, sub);
  return globals;
}

Bytes compound_file(const Bytes& stream) { return compound_file_of({{"Workbook", stream}}); }

Bytes compound_file_of(const std::vector<std::pair<std::string, Bytes>>& streams) {
  // Called on every use so the library is set up before any object is made.
  gsf_init();
  GsfOutput* sink = gsf_output_memory_new();
  GsfOutfile* container = gsf_outfile_msole_new(sink);
  for (const auto& [name, stream] : streams) {
    GsfOutput* child = gsf_outfile_new_child(container, name.c_str(), FALSE);
    if (!gsf_output_write(child, stream.size(), stream.data())) throw std::runtime_error("gsf_output_write");
    gsf_output_close(child);
    g_object_unref(child);
  }
  // The container writes its directory and allocation tables when it closes, so the bytes are read
  // only after this.
  gsf_output_close(GSF_OUTPUT(container));
  g_object_unref(container);
  // The buffer belongs to sink, so it is copied out before sink's last reference is dropped.
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
  Bytes out(bytes, bytes + gsf_output_size(sink));
  g_object_unref(sink);
  return out;
}

}  // namespace tessaly::testing::xls
