// JPEG through libjpeg, with an error manager of our own: the library's
// default prints warnings (a truncated file, say) to standard error and ends
// the process on an error. A file cut short decodes as far as it goes, the
// rest grey, as image viewers show it.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <leptonica/allheaders.h>

#include "readers/recognition/image_formats.h"

namespace tessaly::image_detail {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void quiet(j_common_ptr) {}

struct Decompress {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  Decompress() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.output_message = quiet;
  }
  ~Decompress() { jpeg_destroy_decompress(&info); }
};

enum class Outcome { decoded, unreadable, too_large };

int orientation_of(const jpeg_decompress_struct& info) {
  static constexpr std::uint8_t kExifName[] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < sizeof kExifName) continue;
    if (std::memcmp(m->data, kExifName, sizeof kExifName) != 0) continue;
    return exif_orientation({m->data + sizeof kExifName, m->data_length - sizeof kExifName});
  }
  return 1;
}

// CMYK as libjpeg gives it, in place into R, G, B and an opaque alpha. Adobe
// writes its CMYK files inverted (0 is full ink), which its marker tells.
void cmyk_to_rgb(std::uint8_t* row, int width, bool inverted) {
  for (int x = 0; x < width; ++x, row += 4) {
    int c = row[0], m = row[1], y = row[2], k = row[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    row[0] = std::uint8_t(c * k / 255);
    row[1] = std::uint8_t(m * k / 255);
    row[2] = std::uint8_t(y * k / 255);
    row[3] = 0xff;
  }
}

// libjpeg leaves by longjmp on every error, so nothing in this frame may need
// a destructor: the image is held in a plain pointer that the caller owns.
Outcome read_jpeg(Decompress& d, std::span<const std::uint8_t> bytes, Pix*& out, int& orientation) {
  jpeg_decompress_struct& info = d.info;
  if (setjmp(d.errors.jump)) return Outcome::unreadable;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return Outcome::unreadable;
  if (auto size = check_image_size(info.image_width, info.image_height); !size) {
    return size.error().code == ErrorCode::too_large ? Outcome::too_large : Outcome::unreadable;
  }
  bool cmyk = false;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info.out_color_space = JCS_GRAYSCALE;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      if (info.num_components != 3) return Outcome::unreadable;
      info.out_color_space = JCS_EXT_RGBX;
      break;
  }
  jpeg_start_decompress(&info);
  const bool grey = info.out_color_components == 1;
  if (info.output_components != (grey ? 1 : 4)) return Outcome::unreadable;
  out = new_raster(int(info.output_width), int(info.output_height), grey ? 8 : 32).release();
  if (!out) return Outcome::too_large;  // memory ran out
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = raster_row(out, int(info.output_scanline));
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    if (cmyk) cmyk_to_rgb(row, int(info.output_width), info.saw_Adobe_marker);
  }
  // The whole image was read above; what follows the last scan line need not be.
  if (info.density_unit == 1) {
    pixSetResolution(out, info.X_density, info.Y_density);
  } else if (info.density_unit == 2) {
    pixSetResolution(out, int(info.X_density * 2.54 + 0.5), int(info.Y_density * 2.54 + 0.5));
  }
  orientation = orientation_of(info);
  return Outcome::decoded;
}

}  // namespace

Result<PixPtr> decode_jpeg(std::span<const std::uint8_t> bytes) {
  Decompress d;
  Pix* raw = nullptr;
  int orientation = 1;
  const Outcome outcome = read_jpeg(d, bytes, raw, orientation);
  PixPtr pix(raw);
  if (outcome == Outcome::too_large) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  if (outcome != Outcome::decoded) return fail(std::string(kImageUnreadableText));
  pix = finish_raster(std::move(pix), false);
  if (pix) pix = apply_orientation(std::move(pix), orientation);
  // Only running out of memory leaves no image here.
  if (!pix) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  return pix;
}

}  // namespace tessaly::image_detail
