// Decoding images from memory: the orientation and transparency a user saw,
// the size limits checked from the header before any pixel is decoded in
// every kind, and nothing printed to standard error.
#include "readers/recognition/image_decode.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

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
