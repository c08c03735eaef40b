#include "readers/recognition/image_decode.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "readers/recognition/image_formats.h"

namespace tessaly {

using namespace image_detail;

void PixDeleter::operator()(Pix* pix) const { pixDestroy(&pix); }

Status check_image_size(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return fail(std::string(kImageUnreadableText));
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  }
  return ok();
}

namespace image_detail {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

ImageKind kind_of(std::span<const std::uint8_t> bytes) {
  using namespace std::string_view_literals;
  if (starts_with(bytes, 0, "\x89PNG\r\n\x1a\n"sv)) return ImageKind::png;
  if (starts_with(bytes, 0, "\xff\xd8\xff"sv)) return ImageKind::jpeg;
  if (starts_with(bytes, 0, "II*\0"sv) || starts_with(bytes, 0, "MM\0*"sv)) return ImageKind::tiff;
  if (starts_with(bytes, 0, "GIF87a"sv) || starts_with(bytes, 0, "GIF89a"sv)) return ImageKind::gif;
  if (starts_with(bytes, 0, "BM"sv)) return ImageKind::bmp;
  if (starts_with(bytes, 0, "RIFF"sv) && starts_with(bytes, 8, "WEBP"sv)) return ImageKind::webp;
  if (starts_with(bytes, 4, "ftyp"sv)) return ImageKind::heif;
  return ImageKind::unknown;
}

PixPtr new_raster(int width, int height, int depth) { return PixPtr(pixCreate(width, height, depth)); }

std::uint8_t* raster_row(Pix* pix, int y) {
  return reinterpret_cast<std::uint8_t*>(pixGetData(pix) + std::size_t(y) * pixGetWpl(pix));
}

PixPtr finish_raster(PixPtr pix, bool has_alpha) {
  // Leptonica keeps pixels in 32-bit words, first pixel in the high byte; on
  // a little-endian machine that is a byte swap of every word.
  pixEndianByteSwap(pix.get());
  if (!has_alpha || pixGetDepth(pix.get()) != 32) return pix;
  pixSetSpp(pix.get(), 4);
  return PixPtr(pixAlphaBlendUniform(pix.get(), 0xffffff00));
}

}  // namespace image_detail

namespace {

void quiet(const char*) {}

// Leptonica reports through its own messages, libtiff through process-wide
// handlers; both print to standard error unless told otherwise.
void quiet_image_libraries() {
  static std::once_flag done;
  std::call_once(done, [] {
    setMsgSeverity(L_SEVERITY_NONE);
    leptSetStderrHandler(quiet);
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
  });
}

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | std::uint32_t(le16(b, at + 2)) << 16;
}

// Leptonica decodes a whole GIF, every frame, to learn its size; the frames
// are walked here instead: the canvas and each frame must fit, and so must
// all frames together, since each one is decoded. A walk that runs out of
// bytes leaves the verdict to the decoder.
Status check_gif_size(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return fail(std::string(kImageUnreadableText));
  if (auto canvas = check_image_size(le16(b, 6), le16(b, 8)); !canvas) return canvas;
  auto colour_table = [](std::uint8_t flags) -> std::size_t { return flags & 0x80 ? 3u << ((flags & 7) + 1) : 0; };
  std::size_t at = 13 + colour_table(b[10]);
  auto skip_sub_blocks = [&] {
    while (at < b.size()) {
      const std::size_t n = b[at++];
      if (n == 0) return;
      at += n;
    }
  };
  std::int64_t total = 0;
  while (at < b.size()) {
    const std::uint8_t block = b[at++];
    if (block == 0x21) {  // extension: label, then sub-blocks
      ++at;
      skip_sub_blocks();
    } else if (block == 0x2c) {  // image: descriptor, colour table, code size, sub-blocks
      if (b.size() - at < 9) break;
      const std::int64_t w = le16(b, at + 4), h = le16(b, at + 6);
      if (auto frame = check_image_size(w, h); !frame) return frame;
      total += w * h;
      if (total > kMaxImagePixels) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
      at += 9 + colour_table(b[at + 8]) + 1;
      skip_sub_blocks();
    } else {
      break;  // the trailer, or damage
    }
  }
  return ok();
}

Status check_bmp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return fail(std::string(kImageUnreadableText));
  if (le32(b, 14) == 12) return check_image_size(le16(b, 18), le16(b, 20));  // OS/2 header
  // The height is negative for rows stored top first.
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  return check_image_size(static_cast<std::int32_t>(le32(b, 18)), height < 0 ? -std::int64_t(height) : height);
}

Result<PixPtr> decode_with_leptonica(std::span<const std::uint8_t> bytes, ImageKind kind) {
  const l_uint8* data = bytes.data();
  const std::size_t size = bytes.size();
  l_int32 w = 0, h = 0, spp = 0;
  Status fits;
  switch (kind) {
    case ImageKind::gif:
      fits = check_gif_size(bytes);
      break;
    case ImageKind::bmp:
      fits = check_bmp_size(bytes);
      break;
    case ImageKind::webp:
      fits = readHeaderMemWebP(data, size, &w, &h, &spp) == 0 ? check_image_size(w, h)
                                                              : fail(std::string(kImageUnreadableText));
      break;
    default: {
      auto width = tiff_tag(bytes, kImageWidthTag), height = tiff_tag(bytes, kImageLengthTag);
      fits = width && height ? check_image_size(*width, *height) : fail(std::string(kImageUnreadableText));
      break;
    }
  }
  if (!fits) return fail(fits.error());

  PixPtr pix;
  switch (kind) {
    case ImageKind::gif:
      pix.reset(pixReadMemGif(data, size));
      break;
    case ImageKind::bmp:
      pix.reset(pixReadMemBmp(data, size));
      break;
    case ImageKind::webp:
      pix.reset(pixReadMemWebP(data, size));
      break;
    default:
      pix.reset(pixReadMemTiff(data, size, 0));
      break;
  }
  if (!pix) return fail(std::string(kImageUnreadableText));
  // Leptonica turns a TIFF as its orientation tag says; transparency is ours.
  if (pixGetSpp(pix.get()) == 4) pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
  // A fax TIFF comes out at 1 bit, GIFs and BMPs with a palette, a TIFF at
  // 2, 4 or 16 bits: each is brought to the grey or colour every other kind
  // decodes to.
  if (pix && pixGetColormap(pix.get())) pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
  if (pix && pixGetDepth(pix.get()) != 8 && pixGetDepth(pix.get()) != 32) pix.reset(pixConvertTo8(pix.get(), 0));
  if (!pix) return fail(std::string(kImageUnreadableText));
  return pix;
}

Result<PixPtr> decode_kind(std::span<const std::uint8_t> bytes) {
  switch (const ImageKind kind = kind_of(bytes)) {
    case ImageKind::png:
      return decode_png(bytes);
    case ImageKind::jpeg:
      return decode_jpeg(bytes);
    case ImageKind::heif:
      return decode_heif(bytes);
    case ImageKind::unknown:
      return fail(std::string(kImageUnreadableText));
    default:
      return decode_with_leptonica(bytes, kind);
  }
}

}  // namespace

Result<PixPtr> decode_image(std::span<const std::uint8_t> bytes) {
  quiet_image_libraries();
  // Memory running out is an image too large for this machine, never the
  // end of the process.
  try {
    return decode_kind(bytes);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
}

}  // namespace tessaly
