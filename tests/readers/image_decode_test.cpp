// Decoding images from memory: the orientation and transparency a user saw,
// the size limits checked from the header before any pixel is decoded in
// every kind, and nothing printed to standard error.
#include "readers/recognition/image_decode.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "readers/image_fixtures.h"

namespace tessaly {
namespace {

using testing::image_fixture;

const std::string kUnreadable(kImageUnreadableText);
const std::string kTooLarge(kImageTooLargeText);

// ---- byte builders -------------------------------------------------------------

void be16(Bytes& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
void be32(Bytes& out, std::uint32_t v) {
  be16(out, v >> 16);
  be16(out, v & 0xffff);
}
void le16(Bytes& out, std::uint32_t v) { out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
void le32(Bytes& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, v >> 16);
}
void text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

std::uint32_t crc32(const Bytes& bytes) {
  std::uint32_t crc = 0xffffffff;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320 : crc >> 1;
  }
  return ~crc;
}

// A PNG that ends after its header: its size is known, its pixels are not.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
  Bytes out = to_bytes("\x89PNG\r\n\x1a\n");
  Bytes ihdr = to_bytes("IHDR");
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, not interlaced
  be32(out, 13);
  out.insert(out.end(), ihdr.begin(), ihdr.end());
  be32(out, crc32(ihdr));
  return out;
}

// Start of image, a baseline frame of one component and the start of its
// scan: all a reader needs to know the size.
Bytes jpeg_header(std::uint32_t width, std::uint32_t height) {
  Bytes out = {0xff, 0xd8, 0xff, 0xc0};
  be16(out, 11);
  out.push_back(8);
  be16(out, height);
  be16(out, width);
  out.insert(out.end(), {1, 1, 0x11, 0, 0xff, 0xda});
  be16(out, 8);
  out.insert(out.end(), {1, 1, 0, 0, 63, 0});
  return out;
}

struct GifFrame {
  std::uint32_t width, height;
};
Bytes gif(std::uint32_t width, std::uint32_t height, std::vector<GifFrame> frames) {
  Bytes out = to_bytes("GIF89a");
  le16(out, width);
  le16(out, height);
  out.insert(out.end(), {0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff});  // two colours
  for (auto f : frames) {
    out.push_back(0x2c);
    le32(out, 0);
    le16(out, f.width);
    le16(out, f.height);
    out.insert(out.end(), {0, 2, 2, 0x4c, 0x01, 0});  // code size, one sub-block, end
  }
  out.push_back(0x3b);
  return out;
}

Bytes bmp_header(std::int32_t width, std::int32_t height) {
  Bytes out = to_bytes("BM");
  le32(out, 54);
  le32(out, 0);
  le32(out, 54);
  le32(out, 40);
  le32(out, std::uint32_t(width));
  le32(out, std::uint32_t(height));
  le16(out, 1);
  le16(out, 24);
  for (int i = 0; i < 6; ++i) le32(out, 0);
  return out;
}

// A lossless WebP header: sides up to 16,384.
Bytes webp_header(std::uint32_t width, std::uint32_t height) {
  Bytes out = to_bytes("RIFF");
  le32(out, 4 + 8 + 5);
  text(out, "WEBPVP8L");
  le32(out, 5);
  out.push_back(0x2f);
  le32(out, (width - 1) | (height - 1) << 14);
  out.push_back(0);
  return out;
}

// A little-endian TIFF whose one strip lies past its end.
Bytes tiff_header(std::uint32_t width, std::uint32_t height) {
  Bytes out = to_bytes(std::string_view("II*\0", 4));
  le32(out, 8);
  const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
      {256, width}, {257, height}, {258, 8}, {259, 1}, {262, 1}, {273, 4096}, {277, 1}, {278, height}, {279, width}};
  le16(out, tags.size());
  for (auto [tag, value] : tags) {
    le16(out, tag);
    le16(out, 4);  // LONG
    le32(out, 1);
    le32(out, value);
  }
  le32(out, 0);
  return out;
}

// ---- HEIF files of items ----------------------------------------------------------

Bytes box(std::string_view type, const Bytes& body) {
  Bytes out;
  be32(out, std::uint32_t(8 + body.size()));
  text(out, type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes full_box(std::string_view type, std::uint8_t version, const Bytes& body) {
  Bytes with_version = {version, 0, 0, 0};
  with_version.insert(with_version.end(), body.begin(), body.end());
  return box(type, with_version);
}
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The first box of a type in a fixture, its header included.
Bytes box_of(const Bytes& file, std::string_view type) {
  const auto at = std::search(file.begin(), file.end(), type.begin(), type.end()) - file.begin() - 4;
  const std::uint32_t size = std::uint32_t(file[at]) << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3];
  return Bytes(file.begin() + at, file.begin() + at + size);
}

struct HeifItem {
  std::uint16_t id;
  std::string type;           // "hvc1" and "av01" are the halves fixtures' pictures unless data is given
  Bytes data;                 // a coded picture's, or a grid's, an overlay's
  int width = 0, height = 0;  // its declared extent
};
struct HeifReference {
  std::string type;
  std::uint16_t from;
  std::vector<std::uint16_t> to;
};

// A HEIF file of the items, around the coded pictures of halves.heic (a
// 64 x 64 HEVC tile) and halves.avif (a 16 x 8 AV1 picture) with their
// configurations: coded data in the mdat, a derived image's in the idat.
Bytes heif_file(std::uint16_t primary, const std::vector<HeifItem>& items, const std::vector<HeifReference>& references,
                const Bytes& more_in_meta = {}) {
  const Bytes heic = image_fixture("halves.heic"), avif = image_fixture("halves.avif");
  auto coded = [&](const HeifItem& item) {
    if (!item.data.empty()) return item.data;
    const Bytes mdat = box_of(item.type == "av01" ? avif : heic, "mdat");
    return Bytes(mdat.begin() + 8, mdat.end());
  };
  auto in_mdat = [](const HeifItem& item) { return item.type == "hvc1" || item.type == "av01"; };

  Bytes infos, ipco = joined({box_of(heic, "hvcC"), box_of(avif, "av1C")}), ipma, idat, mdat, irefs;
  be16(infos, std::uint16_t(items.size()));
  be32(ipma, std::uint32_t(items.size()));
  for (const auto& item : items) {
    Bytes infe;
    be16(infe, item.id);
    be16(infe, 0);
    text(infe, item.type);
    infe.push_back(0);
    infos = joined({infos, full_box("infe", 2, infe)});
    Bytes ispe;
    be32(ispe, item.width);
    be32(ispe, item.height);
    ipco = joined({ipco, full_box("ispe", 0, ispe)});
    be16(ipma, item.id);
    // Properties are numbered from 1: the two configurations, then each item's extent.
    const auto extent = std::uint8_t(3 + (&item - items.data()));
    if (in_mdat(item))
      ipma.insert(ipma.end(), {2, std::uint8_t(item.type == "hvc1" ? 0x81 : 0x82), extent});
    else
      ipma.insert(ipma.end(), {1, extent});
  }
  for (const auto& reference : references) {
    Bytes body;
    be16(body, reference.from);
    be16(body, std::uint16_t(reference.to.size()));
    for (auto to : reference.to) be16(body, to);
    irefs = joined({irefs, box(reference.type, body)});
  }
  const Bytes ftyp = box_of(heic, "ftyp");
  auto meta = [&](std::uint32_t mdat_start) {
    Bytes locations = {0x44, 0x00};  // offsets and lengths of four bytes
    be16(locations, std::uint16_t(items.size()));
    std::uint32_t in_idat = 0, in_mdat_at = mdat_start;
    for (const auto& item : items) {
      const Bytes data = in_mdat(item) ? coded(item) : item.data;
      be16(locations, item.id);
      be16(locations, in_mdat(item) ? 0 : 1);  // in the file, or in the idat
      be16(locations, 0);
      be16(locations, 1);
      be32(locations, in_mdat(item) ? in_mdat_at : in_idat);
      be32(locations, std::uint32_t(data.size()));
      (in_mdat(item) ? in_mdat_at : in_idat) += std::uint32_t(data.size());
    }
    Bytes handler(4, 0);
    text(handler, "pict");
    handler.resize(handler.size() + 13);
    Bytes pitm;
    be16(pitm, primary);
    return full_box("meta", 0,
                    joined({full_box("hdlr", 0, handler), full_box("pitm", 0, pitm), full_box("iinf", 0, infos),
                            full_box("iloc", 1, locations), box("idat", idat),
                            box("iprp", joined({box("ipco", ipco), full_box("ipma", 0, ipma)})),
                            irefs.empty() ? Bytes{} : full_box("iref", 0, irefs), more_in_meta}));
  };
  for (const auto& item : items) {
    const Bytes data = in_mdat(item) ? coded(item) : item.data;
    Bytes& into = in_mdat(item) ? mdat : idat;
    into.insert(into.end(), data.begin(), data.end());
  }
  const std::uint32_t mdat_start = std::uint32_t(ftyp.size() + meta(0).size() + 8);
  return joined({ftyp, meta(mdat_start), box("mdat", mdat)});
}

// A grid's data: its rows and columns of tiles, the size they make up.
Bytes grid(int rows, int columns, int width, int height) {
  Bytes out = {0, 0, std::uint8_t(rows - 1), std::uint8_t(columns - 1)};
  be16(out, width);
  be16(out, height);
  return out;
}

// Bits written the most significant first, as codec headers are, closed by
// a stop bit.
class BitWriter {
 public:
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(value >> i & 1);
  }
  void exp_golomb(std::uint64_t value) {
    const int count = std::bit_width(value + 1);
    put(0, count - 1);
    put(value + 1, count);
  }
  Bytes bytes() {
    put(1, 1);  // the stop bit
    Bytes out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i) out[i / 8] |= std::uint8_t(bits_[i] << (7 - i % 8));
    return out;
  }

 private:
  std::vector<bool> bits_;
};

// Codec headers that end after the sizes they declare, each as the decoder is
// handed it in an item's data.
//
// An HEVC sequence parameter set after its four-byte length, with
// sub_layers temporal sub-layers: of those below the highest, the first has a
// profile of its own and the second a level.
Bytes hevc_parameter_set(std::uint32_t width, std::uint32_t height, int sub_layers = 1) {
  BitWriter w;
  w.put(33 << 9 | 1, 16);  // the NAL unit's header
  w.put(0, 4);
  w.put(sub_layers - 1, 3);
  w.put(1, 1);
  auto profile = [&] {
    w.put(0x01'60000000, 40);  // Main
    w.put(0x90'0000'0000, 48);
  };
  profile();
  w.put(93, 8);  // level 3.1
  for (int i = 0; i + 1 < sub_layers; ++i) w.put(i == 0 ? 2 : i == 1 ? 1 : 0, 2);
  if (sub_layers > 1) w.put(0, 2 * (8 - (sub_layers - 1)));
  if (sub_layers > 1) profile();
  if (sub_layers > 2) w.put(93, 8);
  w.exp_golomb(0);
  w.exp_golomb(1);  // 4:2:0
  w.exp_golomb(width);
  w.exp_golomb(height);
  Bytes raw = w.bytes(), nal;
  for (std::uint8_t byte : raw) {  // no start code inside
    if (nal.size() >= 2 && nal[nal.size() - 1] == 0 && nal[nal.size() - 2] == 0 && byte <= 3) nal.push_back(3);
    nal.push_back(byte);
  }
  Bytes out;
  be32(out, std::uint32_t(nal.size()));
  return joined({out, nal});
}

// An AV1 sequence header OBU: a reduced one (a still picture of that size),
// or a full one with a single operating point and size fields of `bits`.
Bytes av1_sequence_header(std::uint32_t width, std::uint32_t height, bool reduced, int bits = 0) {
  BitWriter w;
  w.put(0, 3);
  w.put(1, 1);
  w.put(reduced, 1);
  if (reduced) {
    w.put(0, 5);
  } else {
    w.put(0, 1);  // no timing
    w.put(0, 1);  // no display delay
    w.put(0, 5);  // one operating point
    w.put(0, 12);
    w.put(8, 5);  // level 4.0, with its tier
    w.put(0, 1);
  }
  const int width_bits = bits ? bits : std::bit_width(width - 1),
            height_bits = bits ? bits : std::bit_width(height - 1);
  w.put(width_bits - 1, 4);
  w.put(height_bits - 1, 4);
  w.put(width - 1, width_bits);
  w.put(height - 1, height_bits);
  // No frame ids, tools, order hints or screen content tools.
  w.put(0, reduced ? 3 : 11);
  const Bytes payload = w.bytes();
  return joined({{0x0a, std::uint8_t(payload.size())}, payload});
}

// An AV1 frame header OBU of a key frame shown, for a full sequence header
// as above, at the sequence's size or at one of its own.
Bytes av1_key_frame_header(bool own_size) {
  BitWriter w;
  w.put(0, 1);  // a new frame
  w.put(0, 2);  // key frame
  w.put(1, 1);  // shown
  w.put(0, 1);  // CDF updates
  w.put(own_size, 1);
  const Bytes payload = w.bytes();
  return joined({{0x1a, std::uint8_t(payload.size())}, payload});
}

// ---- size limits ---------------------------------------------------------------

TEST(ImageDecode, SizeIsCheckedFromTheHeaderOfEveryKind) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  // A header that passes the limits goes on to decoding, which finds no
  // pixels: unreadable. Past a limit the answer is "too large".
  const Case cases[] = {
      {"png at the side limit", png_header(32767, 1), kUnreadable},
      {"png one past the side limit", png_header(32768, 1), kTooLarge},
      {"png of 100 megapixels", png_header(10000, 10000), kUnreadable},
      {"png one row over 100 megapixels", png_header(10000, 10001), kTooLarge},
      {"png of zero width", png_header(0, 5), kUnreadable},
      {"jpeg at the limits", jpeg_header(32767, 3000), kUnreadable},
      {"jpeg one past the side limit", jpeg_header(8, 32768), kTooLarge},
      {"jpeg over 100 megapixels", jpeg_header(20000, 20000), kTooLarge},
      {"gif canvas past the side limit", gif(40000, 1, {{1, 1}}), kTooLarge},
      {"gif frame larger than its canvas", gif(100, 100, {{20000, 20000}}), kTooLarge},
      {"gif frames over 100 megapixels together", gif(8000, 8000, {{8000, 8000}, {8000, 8000}}), kTooLarge},
      {"gif frame of zero height", gif(100, 100, {{100, 0}}), kUnreadable},
      {"bmp past the side limit", bmp_header(40000, 10), kTooLarge},
      {"bmp stored top first", bmp_header(10, -40000), kTooLarge},
      {"webp over 100 megapixels", webp_header(16384, 16384), kTooLarge},
      {"tiff past the side limit", tiff_header(40000, 10), kTooLarge},
      {"tiff over 100 megapixels", tiff_header(20000, 20000), kTooLarge},
      {"tiff at the limits", tiff_header(10000, 10000), kUnreadable},
      // A HEIF photo whose declared extent is 16 x 8 while its grid of tiles
      // claims 17784 x 26982: the grid's own size counts.
      {"heif grid over 100 megapixels", image_fixture("grid-claims-huge.heic"), kTooLarge},
      // A grid within the limits whose one tile is an overlay over a canvas
      // past them: every derived image's own size counts.
      {"heif grid of an overlay past the limits", image_fixture("grid-of-overlay.heic"), kTooLarge},
  };
  for (const auto& c : cases) {
    auto pix = decode_image(c.bytes);
    ASSERT_FALSE(pix.has_value()) << c.what;
    EXPECT_EQ(pix.error(), c.error) << c.what;
    // A caller tells a refusal by size from damage by the code, not the text.
    EXPECT_EQ(pix.error().code == ErrorCode::too_large, c.error == kTooLarge) << c.what;
  }
}

// A 64 x 64 HEVC tile (item 1) and a grid (item 2) made of it.
const HeifItem kTile{1, "hvc1", {}, 64, 64};
HeifItem grid_item(int rows, int columns, int width, int height) {
  return {2, "grid", grid(rows, columns, width, height), width, height};
}
HeifReference tiles(int count) { return {"dimg", 2, std::vector<std::uint16_t>(std::size_t(count), 1)}; }

TEST(ImageDecode, HeifImagesAreCheckedAtWhatTheyMakeTheDecoderAllocate) {
  auto tile_with = [](const Bytes& before) {
    const Bytes mdat = box_of(image_fixture("halves.heic"), "mdat");
    return HeifItem{1, "hvc1", joined({before, Bytes(mdat.begin() + 8, mdat.end())}), 64, 64};
  };
  auto av1_with = [](const Bytes& before) {
    const Bytes mdat = box_of(image_fixture("halves.avif"), "mdat");
    return HeifItem{1, "av01", joined({before, Bytes(mdat.begin() + 8, mdat.end())}), 16, 8};
  };
  // Declared 16 x 8, as in the fuzzer's find.
  const HeifItem huge_grid{2, "grid", grid(1, 1, 17468, 16452), 16, 8};
  const HeifItem grid_16x8 = grid_item(1, 1, 16, 8);
  struct Case {
    const char* what;
    Bytes bytes;
    std::string error;
  };
  const Case cases[] = {
      // The decoder allocates a coded picture at the size its parameter
      // sets declare, whatever the extent says.
      {"hevc tile whose data declares 30000 x 30000",
       heif_file(2, {tile_with(hevc_parameter_set(30000, 30000)), grid_16x8}, {tiles(1)}), kTooLarge},
      {"hevc tile of three sub-layers declaring 12000 x 9000",
       heif_file(2, {tile_with(hevc_parameter_set(12000, 9000, 3)), grid_16x8}, {tiles(1)}), kTooLarge},
      {"av1 picture whose still picture header allows 30000 x 30000",
       heif_file(1, {av1_with(av1_sequence_header(30000, 30000, true))}, {}), kTooLarge},
      // A frame that overrides the sequence's size with its own may be as
      // large as its 15 bits reach: 32768.
      {"av1 key frame of a size of its own in a sequence 20000 wide",
       heif_file(1, {av1_with(joined({av1_sequence_header(20000, 8, false), av1_key_frame_header(true)}))}, {}),
       kTooLarge},
      // Size fields of 16 bits, which some encoders write whatever the size,
      // claim nothing by themselves: this frame goes on to the decoder, which
      // finds no picture in it.
      {"av1 key frame at the size of its sequence given in 16-bit fields",
       heif_file(1, {av1_with(joined({av1_sequence_header(16, 8, false, 16), av1_key_frame_header(false)}))}, {}),
       kUnreadable},
      // A grid of 100 megapixels is within the limits, but not when its
      // canvas is drawn with 65025 tiles on top.
      {"heif grid of 100 megapixels drawn from 255 x 255 tiles",
       heif_file(2, {kTile, grid_item(255, 255, 10000, 10000)}, {tiles(255 * 255)}), kTooLarge},
      {"heif grid that is its own tile", heif_file(2, {kTile, grid_16x8}, {{"dimg", 2, {2}}}), kUnreadable},
      // The decoder stops at an assertion when a derived image is drawn from
      // an item that is no image, or from none at all.
      {"heif identity of an item that is no image",
       heif_file(2, {HeifItem{1, "hvc0", {}, 16, 8}, HeifItem{2, "iden", {}, 16, 8}}, {{"dimg", 2, {1}}}), kUnreadable},
      {"heif grid with a tile that is not there", heif_file(2, {kTile, grid_16x8}, {{"dimg", 2, {1, 7}}}), kUnreadable},
      // The decoder follows a chain of derivations by recursion.
      {"heif image at the end of 20 identities",
       [&] {
         std::vector<HeifItem> items = {kTile, grid_16x8};
         std::vector<HeifReference> references = {tiles(1)};
         for (std::uint16_t id = 3; id < 23; ++id) {
           items.push_back({id, "iden", {}, 16, 8});
           references.push_back({"dimg", id, {std::uint16_t(id - 1)}});
         }
         return heif_file(22, items, references);
       }(),
       kUnreadable},
      // The fuzzer's find: the decoder reads the first meta box, where the
      // grid is 17468 x 16452; the size check read the last, a tile's mdat
      // named meta. A file read two ways is unreadable.
      {"heif with a second meta box", joined({heif_file(2, {kTile, huge_grid}, {tiles(1)}), box("meta", Bytes(8, 0))}),
       kUnreadable},
      {"heif with a second item table naming no images",
       heif_file(2, {kTile, huge_grid}, {tiles(1)}, full_box("iinf", 0, {0, 0})), kUnreadable},
  };
  for (const auto& c : cases) {
    auto pix = decode_image(c.bytes);
    ASSERT_FALSE(pix.has_value()) << c.what;
    EXPECT_EQ(pix.error(), c.error) << c.what;
  }
}

TEST(ImageDecode, HeifImagesMadeOfOthersWithinTheLimitsDecode) {
  const HeifItem grid_16x8 = grid_item(1, 1, 16, 8);
  std::vector<HeifItem> identities = {kTile, grid_16x8};
  std::vector<HeifReference> chain = {tiles(1)};
  for (std::uint16_t id = 3; id < 6; ++id) {
    identities.push_back({id, "iden", {}, 16, 8});
    chain.push_back({"dimg", id, {std::uint16_t(id - 1)}});
  }
  const struct {
    const char* what;
    Bytes bytes;
    int width, height;
  } cases[] = {
      {"grid of one tile", heif_file(2, {kTile, grid_16x8}, {tiles(1)}), 16, 8},
      {"grid of 2 x 3 tiles", heif_file(2, {kTile, grid_item(2, 3, 180, 100)}, {tiles(6)}), 180, 100},
      {"three identities over a grid", heif_file(5, identities, chain), 16, 8},
      {"av1 picture", heif_file(1, {{1, "av01", {}, 16, 8}}, {}), 16, 8},
  };
  for (const auto& c : cases) {
    auto pix = decode_image(c.bytes);
    ASSERT_TRUE(pix.has_value()) << c.what << ": " << pix.error();
    EXPECT_EQ(pixGetWidth(pix->get()), c.width) << c.what;
    EXPECT_EQ(pixGetHeight(pix->get()), c.height) << c.what;
  }
}

// What decoding holds is known from the header: never less than the image
// decoded takes, at most four bytes a pixel (of a HEIF or AVIF image's
// stored extent, which its crop may make larger than what is shown).
TEST(ImageDecode, DecodedSizeFromTheHeaderIsWhatDecodingHolds) {
  for (const char* name : {"alpha.png",          "blank.png",          "corner.jpg",
                           "corner.tif",         "grid.heic",          "halves-16-interlaced.png",
                           "halves-1bit.png",    "halves-1bit.tif",    "halves-cmyk.jpg",
                           "halves-palette.gif", "halves-palette.png", "halves-rgb.jpg",
                           "halves-rgb.png",     "halves.heic",        "halves.avif",
                           "text-turned.jpg",    "text.gif",           "text.heic",
                           "text.jpg",           "text.png",           "text.tif",
                           "text.webp"}) {
    const Bytes bytes = image_fixture(name);
    auto pix = decode_image(bytes);
    ASSERT_TRUE(pix.has_value()) << name << ": " << pix.error();
    const std::size_t pixels = std::size_t(pixGetWidth(pix->get())) * pixGetHeight(pix->get());
    const std::size_t held = pixels * std::size_t(pixGetDepth(pix->get()) / 8);
    EXPECT_GE(decoded_size(bytes), held) << name;
    if (!std::string_view(name).ends_with(".heic") && !std::string_view(name).ends_with(".avif"))
      EXPECT_LE(decoded_size(bytes), pixels * 4) << name;
  }
  const std::size_t most = std::size_t(kMaxImagePixels) * 4;
  const struct {
    const char* what;
    Bytes bytes;
    std::size_t size;
  } cases[] = {
      {"a grey png of 100 megapixels", png_header(10000, 10000), std::size_t(100'000'000)},
      {"a grey jpeg", jpeg_header(3000, 2000), std::size_t(6'000'000)},
      {"a grey tiff", tiff_header(2480, 3508), std::size_t(2480) * 3508},
      {"a gif, taken as colour", gif(100, 50, {{100, 50}}), std::size_t(100 * 50 * 4)},
      {"a bmp stored top first", bmp_header(300, -200), std::size_t(300 * 200 * 4)},
      {"a lossless webp", webp_header(640, 480), std::size_t(640 * 480 * 4)},
      {"a png over 100 megapixels, refused at once", png_header(10000, 10001), 0},
      {"thirty thousand pixels square, refused at once", image_fixture("huge.png"), 0},
      {"no image, refused at once", to_bytes("%PDF-1.4\n%%EOF\n"), 0},
      {"a png signature without its header", to_bytes("\x89PNG\r\n\x1a\n"), most},
      {"a jpeg with no frame", Bytes{0xff, 0xd8, 0xff, 0xd9}, most},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_size(c.bytes), c.size) << c.what;
}

TEST(ImageDecode, ThirtyThousandPixelsSquareAreRefusedBeforeDecoding) {
  auto pix = decode_image(image_fixture("huge.png"));
  ASSERT_FALSE(pix.has_value());
  EXPECT_EQ(pix.error(), kTooLarge);
}

TEST(ImageDecode, BytesThatAreNoImageAreUnreadable) {
  const Bytes png = image_fixture("text.png");
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"nothing", {}},
      {"a PDF", to_bytes("%PDF-1.4\n% a tax return\n%%EOF\n")},
      {"text", to_bytes("Invoice 4711 paid on 12 March")},
      {"a PNG signature alone", to_bytes("\x89PNG\r\n\x1a\n")},
      {"half a PNG", Bytes(png.begin(), png.begin() + png.size() / 2)},
      {"a PNG whose header fails its checksum",
       [&] {
         Bytes b = png;
         b[29] ^= 0x40;
         return b;
       }()},
      {"an unknown ISO media file", to_bytes(std::string("\0\0\0\x18"
                                                         "ftypqt  \0\0\0\0qt  ",
                                                         24))},
      {"a RIFF that is no WebP", to_bytes("RIFF\x04\0\0\0WAVE")},
  };
  for (const auto& c : cases) {
    auto pix = decode_image(c.bytes);
    ASSERT_FALSE(pix.has_value()) << c.what;
    EXPECT_EQ(pix.error(), kUnreadable) << c.what;
  }
}

// ---- what the user saw ---------------------------------------------------------------

enum class Corner { top_left, top_right, bottom_left, bottom_right, none };

// The corner of the image in which the 8 x 8 black block of corner.jpg lies.
Corner dark_corner(Pix* pix) {
  const int w = pixGetWidth(pix), h = pixGetHeight(pix);
  auto dark = [&](int x, int y) {
    l_uint32 value = 0;
    pixGetPixel(pix, x, y, &value);
    if (pixGetDepth(pix) == 32) {
      l_int32 r = 0, g = 0, b = 0;
      extractRGBValues(value, &r, &g, &b);
      value = (r + g + b) / 3;
    }
    return value < 128;
  };
  if (dark(2, 2)) return Corner::top_left;
  if (dark(w - 3, 2)) return Corner::top_right;
  if (dark(2, h - 3)) return Corner::bottom_left;
  if (dark(w - 3, h - 3)) return Corner::bottom_right;
  return Corner::none;
}

// corner.jpg with an Exif segment holding one Orientation entry.
Bytes with_exif_orientation(std::uint16_t orientation, bool little, std::uint16_t type = 3,
                            std::uint32_t ifd_offset = 8) {
  auto u16 = little ? le16 : be16;
  auto u32 = little ? le32 : be32;
  Bytes tiff = to_bytes(little ? std::string("II*\0", 4) : std::string("MM\0*", 4));
  u32(tiff, ifd_offset);
  u16(tiff, 1);
  u16(tiff, 0x0112);
  u16(tiff, type);
  u32(tiff, 1);
  u16(tiff, orientation);
  u16(tiff, 0);
  u32(tiff, 0);

  Bytes segment = {0xff, 0xe1};
  be16(segment, 2 + 6 + tiff.size());
  segment.insert(segment.end(), {'E', 'x', 'i', 'f', 0, 0});
  segment.insert(segment.end(), tiff.begin(), tiff.end());

  Bytes jpeg = image_fixture("corner.jpg");
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

TEST(ImageDecode, JpegIsTurnedAsItsExifOrientationSays) {
  // corner.jpg is 32 x 16 with its block at the top left.
  const struct {
    std::uint16_t orientation;
    int width;
    Corner corner;
  } cases[] = {
      {1, 32, Corner::top_left},     {2, 32, Corner::top_right},   {3, 32, Corner::bottom_right},
      {4, 32, Corner::bottom_left},  {5, 16, Corner::top_left},    {6, 16, Corner::top_right},
      {7, 16, Corner::bottom_right}, {8, 16, Corner::bottom_left},
  };
  for (bool little : {false, true}) {
    for (const auto& c : cases) {
      auto pix = decode_image(with_exif_orientation(c.orientation, little));
      ASSERT_TRUE(pix.has_value()) << c.orientation;
      EXPECT_EQ(pixGetWidth(pix->get()), c.width) << "orientation " << c.orientation << " little " << little;
      EXPECT_EQ(pixGetHeight(pix->get()), 48 - c.width) << "orientation " << c.orientation;
      EXPECT_EQ(dark_corner(pix->get()), c.corner) << "orientation " << c.orientation << " little " << little;
    }
  }
}

TEST(ImageDecode, DamagedExifLeavesTheJpegAsStored) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"orientation out of range", with_exif_orientation(9, true)},
      {"orientation written as text", with_exif_orientation(6, true, 2)},
      {"directory past the end", with_exif_orientation(6, false, 3, 0x7fffffff)},
      {"directory inside the header", with_exif_orientation(6, false, 3, 2)},
  };
  for (const auto& c : cases) {
    auto pix = decode_image(c.bytes);
    ASSERT_TRUE(pix.has_value()) << c.what;
    EXPECT_EQ(pixGetWidth(pix->get()), 32) << c.what;
    EXPECT_EQ(dark_corner(pix->get()), Corner::top_left) << c.what;
  }
}

TEST(ImageDecode, TiffIsTurnedAsItsOrientationSays) {
  auto pix = decode_image(image_fixture("corner.tif"));  // orientation 6
  ASSERT_TRUE(pix.has_value());
  EXPECT_EQ(pixGetWidth(pix->get()), 16);
  EXPECT_EQ(dark_corner(pix->get()), Corner::top_right);
}

TEST(ImageDecode, TransparencyIsShownOverWhite) {
  // Transparent black everywhere but one opaque black pixel at the top left.
  auto pix = decode_image(image_fixture("alpha.png"));
  ASSERT_TRUE(pix.has_value());
  auto grey_at = [&](int x, int y) {
    l_uint32 value = 0;
    pixGetPixel(pix->get(), x, y, &value);
    l_int32 r = 0, g = 0, b = 0;
    extractRGBValues(value, &r, &g, &b);
    return (r + g + b) / 3;
  };
  EXPECT_LT(grey_at(0, 0), 16);
  EXPECT_GT(grey_at(1, 0), 240);
  EXPECT_GT(grey_at(3, 3), 240);
}

TEST(ImageDecode, ColoursComeOutInTheirPlaces) {
  // Each file is 16 x 8: its left half one colour, its right half another;
  // whatever its form, it comes out as 8-bit grey or 32-bit colour.
  struct Rgb {
    int r, g, b;
  };
  const Rgb red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0}, white{255, 255, 255};
  const struct {
    const char* name;
    Rgb left, right;
    int tolerance;
  } cases[] = {
      {"halves-rgb.png", red, blue, 0},
      {"halves-palette.png", red, blue, 0},
      {"halves-16-interlaced.png", red, blue, 1},
      {"halves-1bit.png", black, white, 0},
      {"halves-rgb.jpg", red, blue, 40},
      {"halves-cmyk.jpg", red, blue, 40},
      {"halves.heic", red, blue, 40},
      {"halves.avif", red, blue, 40},
      {"halves-1bit.tif", black, white, 0},
      {"halves-palette.gif", red, blue, 0},
  };
  for (const auto& c : cases) {
    auto pix = decode_image(image_fixture(c.name));
    ASSERT_TRUE(pix.has_value()) << c.name << ": " << pix.error();
    ASSERT_EQ(pixGetWidth(pix->get()), 16) << c.name;
    ASSERT_TRUE(pixGetDepth(pix->get()) == 8 || pixGetDepth(pix->get()) == 32) << c.name;
    ASSERT_EQ(pixGetColormap(pix->get()), nullptr) << c.name;
    auto at = [&](int x) {
      l_uint32 value = 0;
      pixGetPixel(pix->get(), x, 4, &value);
      if (pixGetDepth(pix->get()) == 8) return Rgb{int(value), int(value), int(value)};
      Rgb rgb{};
      extractRGBValues(value, &rgb.r, &rgb.g, &rgb.b);
      return rgb;
    };
    for (auto [x, want] : {std::pair{3, c.left}, std::pair{12, c.right}}) {
      const Rgb got = at(x);
      EXPECT_NEAR(got.r, want.r, c.tolerance) << c.name << " at x " << x;
      EXPECT_NEAR(got.g, want.g, c.tolerance) << c.name << " at x " << x;
      EXPECT_NEAR(got.b, want.b, c.tolerance) << c.name << " at x " << x;
    }
  }
}

TEST(ImageDecode, AHeifGridWithinTheLimitsDecodesAtItsSize) {
  // The grid's own size is read to check it, and must not be misread.
  auto pix = decode_image(image_fixture("grid.heic"));
  ASSERT_TRUE(pix.has_value()) << pix.error();
  EXPECT_EQ(pixGetWidth(pix->get()), 16);
  EXPECT_EQ(pixGetHeight(pix->get()), 8);
}

TEST(ImageDecode, EveryKindDecodesAtItsSize) {
  for (const char* name : {"text.png", "text.jpg", "text.webp", "text.tif", "text.gif", "text.heic"}) {
    auto pix = decode_image(image_fixture(name));
    ASSERT_TRUE(pix.has_value()) << name << ": " << pix.error();
    EXPECT_EQ(pixGetWidth(pix->get()), 900) << name;
    EXPECT_EQ(pixGetHeight(pix->get()), 170) << name;
  }
}

TEST(ImageDecode, DamageTheLibrariesWarnAboutPrintsNothing) {
  // A damaged ancillary chunk (libpng warns and goes on) and a JPEG cut short
  // (libjpeg warns and greys the rest): both still decode.
  Bytes png = image_fixture("text.png");
  Bytes chunk = to_bytes(std::string("\0\0\0\x05tEXtAbout\0\0\0\0", 17));
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());
  Bytes jpeg = image_fixture("text.jpg");
  jpeg.resize(jpeg.size() * 2 / 3);

  ::testing::internal::CaptureStderr();
  auto from_png = decode_image(png);
  auto from_jpeg = decode_image(jpeg);
  auto from_tiff = decode_image(tiff_header(100, 100));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(from_png.has_value());
  EXPECT_TRUE(from_jpeg.has_value());
  EXPECT_FALSE(from_tiff.has_value());
}

}  // namespace
}  // namespace tessaly
