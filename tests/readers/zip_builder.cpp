/*
 * Builds ZIP archives byte by byte for the reader tests. pack streams each entry through zlib raw
 * deflate, or stores it as is: first the prefix, then the content repeated in blocks, then the
 * suffix, taking the CRC-32 and the true size on the way. header writes the local or central
 * directory header from that result. zip_of lays out every local header with its data, then the
 * central directory and the end record, all with 32-bit sizes and offsets. patched and
 * first_entry_data let a test damage the result in place, and xlsx_with, sheet_part and
 * strings_part assemble a minimal workbook package from such entries.
 */
#include "zip_builder.h"

#include <zlib.h>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace tessaly::testing {

namespace {

// Writes the low 16 bits little-endian, low byte first, as every ZIP field is; any higher bits of
// v are dropped.
void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// data is what goes into the archive, crc is the CRC-32 of the uncompressed bytes, and size is
// their count, which can pass 4 GiB before header cuts it to 32 bits.
struct Packed {
  Bytes data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

Packed pack(const ZipEntry& entry) {
  Packed packed;
  // crc32 with a null buffer returns the starting value, so later calls can chain over each piece.
  packed.crc = crc32(0, nullptr, 0);
  packed.size = entry.prefix.size() + entry.content.size() * entry.repeat + entry.suffix.size();
  // Large repeats go in blocks of about a MiB.
  std::string block = entry.content;
  // copies is how many content copies one feed carries: at least 1, at most repeat, and about 1
  // MiB in all. For 10-byte content repeated 1,000,000 times that is 104,857 copies, a block of
  // 1,048,570 bytes. Empty content divides by 1 rather than 0.
  std::uint64_t copies = std::max<std::uint64_t>(
      1, std::min<std::uint64_t>(entry.repeat, (1 << 20) / std::max<std::size_t>(1, block.size())));
  for (std::uint64_t i = 1; i < copies; ++i) block += entry.content;
  z_stream z{};
  // A repeated byte deflates fastest as runs; a repeated pattern needs
  // matches further back, which the fastest level finds as well.
  const bool runs = entry.repeat > 1 && entry.content.size() == 1;
  const int level = entry.repeat > 1 && !runs ? 1 : 6;
  // windowBits -15 selects raw deflate with no zlib header or trailer, the form ZIP method 8
  // holds. When deflate is off, z is never initialised and feed only copies bytes.
  if (entry.deflate && deflateInit2(&z, level, Z_DEFLATED, -15, 9, runs ? Z_RLE : Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // A 64 KiB output buffer on the stack, drained into data after each deflate call.
  std::uint8_t out[1 << 16];
  auto feed = [&](const char* data, std::size_t size, bool last) {
    const auto* bytes = reinterpret_cast<const Bytef*>(data);
    // The CRC runs over the input bytes before compression, which is what the ZIP headers record.
    packed.crc = crc32(packed.crc, bytes, static_cast<uInt>(size));
    if (!entry.deflate) {
      packed.data.insert(packed.data.end(), bytes, bytes + size);
      return;
    }
    z.next_in = const_cast<Bytef*>(bytes);
    z.avail_in = static_cast<uInt>(size);
    // Only the suffix, always fed last even when empty, finishes the stream.
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      status = deflate(&z, flush);
      packed.data.insert(packed.data.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
    if (last && status != Z_STREAM_END) throw std::runtime_error("deflate");
  };
  feed(entry.prefix.data(), entry.prefix.size(), false);
  // Each pass feeds up to copies repetitions from the front of block. Repeat 250,000 with 104,857
  // copies per block gives passes of 104,857, 104,857 and 40,286.
  for (std::uint64_t left = entry.repeat; left > 0;) {
    const std::uint64_t now_copies = std::min(left, copies);
    left -= now_copies;
    feed(block.data(), now_copies * entry.content.size(), false);
  }
  feed(entry.suffix.data(), entry.suffix.size(), true);
  if (entry.deflate) deflateEnd(&z);
  return packed;
}

// The local and central headers share their middle fields. Only the central one carries made-by,
// comment, disk, attributes and the local header's offset.
void header(Bytes& out, const ZipEntry& entry, const Packed& packed, bool central, std::uint32_t offset) {
  put32(out, central ? 0x02014b50 : 0x04034b50);
  if (central) put16(out, 20);                     // made by
  put16(out, 20);                                  // needed to extract
  // Bit 11 marks names as UTF-8 and bit 0 as encrypted; with encryption set, the data is still the
  // plain packed bytes.
  put16(out, 0x0800 | (entry.encrypted ? 1 : 0));  // names in UTF-8; encrypted
  put16(out, entry.deflate ? 8 : 0);
  put16(out, 0);     // time
  put16(out, 0x21);  // date: 1980-01-01
  put32(out, packed.crc);
  // The compressed size comes first, then the declared or true uncompressed size, both cut to 32
  // bits.
  put32(out, static_cast<std::uint32_t>(packed.data.size()));
  put32(out, entry.declared_size.value_or(static_cast<std::uint32_t>(packed.size)));
  put16(out, static_cast<std::uint32_t>(entry.name.size()));
  put16(out, 0);  // extra field
  if (central) {
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offset);
  }
  out.insert(out.end(), entry.name.begin(), entry.name.end());
}

}  // namespace

Bytes zip_of(const std::vector<ZipEntry>& entries) {
  Bytes zip;
  std::vector<Packed> packed;
  std::vector<std::uint32_t> offsets;
  for (const auto& entry : entries) {
    packed.push_back(pack(entry));
    // Each local header's offset is taken before the header is written, then reused in that
    // entry's central record.
    offsets.push_back(static_cast<std::uint32_t>(zip.size()));
    header(zip, entry, packed.back(), false, 0);
    zip.insert(zip.end(), packed.back().data.begin(), packed.back().data.end());
  }
  const auto directory = static_cast<std::uint32_t>(zip.size());
  for (std::size_t i = 0; i < entries.size(); ++i) header(zip, entries[i], packed[i], true, offsets[i]);
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory;
  // End-of-central-directory record: disk numbers 0, the entry count twice, the directory's size
  // and offset, and an empty comment.
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<std::uint32_t>(entries.size()));
  put16(zip, static_cast<std::uint32_t>(entries.size()));
  put32(zip, directory_size);
  put32(zip, directory);
  put16(zip, 0);
  return zip;
}

// bytes is taken by value and returned changed. Requiring equal lengths keeps every offset and
// size in the archive valid; a missing what or a length mismatch throws.
Bytes patched(Bytes bytes, const std::string& what, const std::string& with) {
  auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  if (at == bytes.end() || what.size() != with.size()) throw std::runtime_error("nothing to patch: " + what);
  std::copy(with.begin(), with.end(), at);
  return bytes;
}

// A local header is 30 fixed bytes followed by the name and the extra field, whose lengths sit
// little-endian at bytes 26 and 28. For xlsx_with output the first entry is _rels/.rels, 11 bytes
// with no extra field, so its data starts at 41.
std::size_t first_entry_data(const Bytes& zip) { return 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8); }

namespace {
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackage = "http://schemas.openxmlformats.org/package/2006/relationships";
}  // namespace

// Sheet i becomes part xl/s{i+1}.xml, named S{i+1} with relationship r{i+1}, and the name each
// ZipEntry brought is overwritten. A shared strings part, if given, becomes xl/strings.xml under
// relationship t. No styles or content types part is written.
Bytes xlsx_with(std::vector<ZipEntry> sheets, std::optional<ZipEntry> shared) {
  std::string workbook = fmt::format(R"(<workbook xmlns="{}" xmlns:r="{}"><sheets>)", kMain, kRelationships);
  std::string rels = fmt::format(R"(<Relationships xmlns="{}">)", kPackage);
  std::vector<ZipEntry> parts;
  parts.push_back(
      {"_rels/.rels", fmt::format(R"(<Relationships xmlns="{}"><Relationship Id="m" Type="{}/officeDocument" )"
                                  R"(Target="xl/workbook.xml"/></Relationships>)",
                                  kPackage, kRelationships)});
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    workbook += fmt::format(R"(<sheet name="S{0}" sheetId="{0}" r:id="r{0}"/>)", i + 1);
    rels += fmt::format(R"(<Relationship Id="r{0}" Type="{1}/worksheet" Target="s{0}.xml"/>)", i + 1, kRelationships);
    sheets[i].name = fmt::format("xl/s{}.xml", i + 1);
    parts.push_back(std::move(sheets[i]));
  }
  if (shared) {
    rels += fmt::format(R"(<Relationship Id="t" Type="{}/sharedStrings" Target="strings.xml"/>)", kRelationships);
    shared->name = "xl/strings.xml";
    parts.push_back(std::move(*shared));
  }
  parts.push_back({"xl/workbook.xml", workbook + "</sheets></workbook>"});
  parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  return zip_of(parts);
}

// name is left empty for xlsx_with to fill; prefix and suffix wrap the repeated body in worksheet
// and sheetData.
ZipEntry sheet_part(std::string body, std::uint64_t repeat) {
  return {.name = "",
          .content = std::move(body),
          .repeat = repeat,
          .prefix = fmt::format(R"(<worksheet xmlns="{}"><sheetData>)", kMain),
          .suffix = "</sheetData></worksheet>"};
}

ZipEntry strings_part(std::string body, std::uint64_t repeat, std::string prefix, std::string suffix) {
  return {.name = "",
          .content = std::move(body),
          .repeat = repeat,
          .prefix = fmt::format(R"(<sst xmlns="{}">)", kMain) + prefix,
          .suffix = suffix + "</sst>"};
}

// The one-byte content with a large repeat takes pack's run-length path.
ZipEntry one_long_string(std::uint64_t size) { return strings_part("a", size, "<si><t>", "</t></si>"); }

std::string repeated(std::uint64_t count, const std::function<std::string(std::uint64_t)>& item) {
  std::string out;
  for (std::uint64_t i = 0; i < count; ++i) out += item(i);
  return out;
}

// Bijective base 26: the index is made 1-based, then each step prepends the letter for (column -
// 1) % 26. For 27: 28 gives B, then 27 / 26 = 1 gives A, so the result is AB.
std::string column_name(std::uint64_t column) {
  std::string name;
  for (++column; column > 0; column = (column - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

}  // namespace tessaly::testing
