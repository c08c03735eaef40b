#include "zip_builder.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace tessaly::testing {

Bytes zip_of(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(source);
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open_from_source");
  for (const auto& entry : entries) {
    zip_source_t* data = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add " + entry.name);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                             1);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  Bytes out;
  zip_stat_t st;
  zip_source_stat(source, &st);
  out.resize(st.size);
  zip_source_open(source);
  zip_source_read(source, out.data(), out.size());
  zip_source_close(source);
  zip_source_free(source);
  zip_error_fini(&error);
  return out;
}

namespace {

void put16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

Bytes zip_of_repeated(const std::string& name, char c, std::uint64_t count, std::optional<std::uint32_t> declared_size) {
  const std::string block(1 << 20, c);
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes deflated;
  std::uint32_t crc = crc32(0, nullptr, 0);
  std::uint8_t out[1 << 16];
  for (std::uint64_t left = count;;) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    left -= now;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(now));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = static_cast<uInt>(now);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      status = deflate(&z, flush);
      deflated.insert(deflated.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
    if (flush == Z_FINISH) {
      if (status != Z_STREAM_END) throw std::runtime_error("deflate");
      break;
    }
  }
  deflateEnd(&z);

  const auto size = declared_size.value_or(static_cast<std::uint32_t>(count));
  auto header = [&](Bytes& out, bool central) {
    put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central) put16(out, 20);  // made by
    put16(out, 20);               // needed to extract
    put16(out, 0);                // flags
    put16(out, 8);                // deflate
    put16(out, 0);                // time
    put16(out, 0x21);             // date: 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(deflated.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size()));
    put16(out, 0);  // extra field
    if (central) {
      put16(out, 0);  // comment
      put16(out, 0);  // disk
      put16(out, 0);  // internal attributes
      put32(out, 0);  // external attributes
      put32(out, 0);  // offset of the local header
    }
    out.insert(out.end(), name.begin(), name.end());
  };
  Bytes zip;
  header(zip, false);
  zip.insert(zip.end(), deflated.begin(), deflated.end());
  const auto directory = static_cast<std::uint32_t>(zip.size());
  header(zip, true);
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, directory_size);
  put32(zip, directory);
  put16(zip, 0);
  return zip;
}

Bytes patched(Bytes bytes, const std::string& what, const std::string& with) {
  auto at = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
  if (at == bytes.end() || what.size() != with.size()) throw std::runtime_error("nothing to patch: " + what);
  std::copy(with.begin(), with.end(), at);
  return bytes;
}

}  // namespace tessaly::testing
