// PNG through libpng, with error and warning handlers of our own: libpng's
// defaults print to standard error (a damaged ancillary chunk or an odd
// colour profile is common in the wild and only worth a warning).
#include <leptonica/allheaders.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "readers/recognition/image_formats.h"

namespace tessaly::image_detail {
namespace {

struct MemoryInput {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (in->bytes.size() - in->at < length) png_error(png, "truncated");
  std::memcpy(out, in->bytes.data() + in->at, length);
  in->at += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadState() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

enum class Outcome { decoded, unreadable, too_large };

// libpng leaves by longjmp on every error, so nothing in this frame may need
// a destructor: the image is held in a plain pointer that the caller owns.
Outcome read_png(ReadState& state, MemoryInput& input, Pix*& out, bool& has_alpha) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png))) return Outcome::unreadable;
  png_set_read_fn(png, &input, read_memory);
  // The size limits are ours, and a refusal must say "too large".
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (auto size = check_image_size(width, height); !size) {
    return size.error().code == ErrorCode::too_large ? Outcome::too_large : Outcome::unreadable;
  }
  const int color_type = png_get_color_type(png, info);
  const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const bool grey = (color_type & PNG_COLOR_MASK_COLOR) == 0;
  has_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || transparent;

  png_set_scale_16(png);
  png_set_packing(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (grey) png_set_expand_gray_1_2_4_to_8(png);
  if (transparent) png_set_tRNS_to_alpha(png);
  // Grey without transparency stays one byte a pixel; everything else is
  // R, G, B and alpha (opaque where the file has none).
  const bool one_channel = grey && !has_alpha;
  if (!one_channel) {
    if (grey) png_set_gray_to_rgb(png);
    if (!has_alpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(width) * (one_channel ? 1 : 4)) return Outcome::unreadable;

  out = new_raster(int(width), int(height), one_channel ? 8 : 32).release();
  if (!out) return Outcome::too_large;  // memory ran out
  // Interlaced images fill the rows over several passes, in place.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, raster_row(out, int(y)), nullptr);
  }

  png_uint_32 x_res = 0, y_res = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x_res, &y_res, &unit) && unit == PNG_RESOLUTION_METER) {
    pixSetResolution(out, int(x_res * 0.0254 + 0.5), int(y_res * 0.0254 + 0.5));
  }
  return Outcome::decoded;
}

}  // namespace

Result<PixPtr> decode_png(std::span<const std::uint8_t> bytes) {
  // The header chunk comes first, at a fixed place; its size is checked
  // before libpng reads on, so the verdict does not depend on the rest.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    auto be32 = [&](std::size_t at) {
      return std::uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    };
    if (auto size = check_image_size(be32(16), be32(20)); !size) return fail(size.error());
  }
  ReadState state;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!state.png) return fail(std::string(kImageUnreadableText));
  state.info = png_create_info_struct(state.png);
  if (!state.info) return fail(std::string(kImageUnreadableText));

  MemoryInput input{bytes};
  Pix* raw = nullptr;
  bool has_alpha = false;
  const Outcome outcome = read_png(state, input, raw, has_alpha);
  PixPtr pix(raw);
  if (outcome == Outcome::too_large) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  if (outcome != Outcome::decoded) return fail(std::string(kImageUnreadableText));
  pix = finish_raster(std::move(pix), has_alpha);
  // Only running out of memory leaves no image here.
  if (!pix) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  return pix;
}

}  // namespace tessaly::image_detail
