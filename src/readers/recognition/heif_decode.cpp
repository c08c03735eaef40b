// HEIF files (HEIC photos, AVIF) through libheif. Decoding applies the
// file's rotation, mirroring and crop, so the image is the one the user saw.
#include <libheif/heif.h>

#include <cstring>
#include <mutex>

#include "readers/recognition/image_formats.h"

namespace tessaly::image_detail {
namespace {

struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

}  // namespace

Result<PixPtr> decode_heif(std::span<const std::uint8_t> bytes) {
  // Registers the decoder plug-ins; kept for the life of the process.
  static std::once_flag initialised;
  std::call_once(initialised, [] { heif_init(nullptr); });

  const std::string unreadable(kImageUnreadableText);
  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) return fail(unreadable);
  heif_context_set_maximum_image_size_limit(context.get(), int(kMaxImageSide));
  // Several recognitions run side by side already, one a worker: tiles are
  // decoded on the calling thread.
  heif_context_set_max_decoding_threads(context.get(), 0);
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok) {
    return fail(unreadable);
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) return fail(unreadable);
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);

  // The stored size and the shown one (turned or cropped) both count.
  for (auto [w, h] :
       {std::pair{heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())},
        std::pair{heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())}}) {
    if (auto size = check_image_size(w, h); !size) return fail(size.error());
  }

  const bool has_alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return fail(unreadable);
  options->ignore_transformations = 0;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get())
          .code != heif_error_Ok) {
    return fail(unreadable);
  }
  std::unique_ptr<heif_image, ImageDeleter> image(raw_image);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (auto size = check_image_size(width, height); !size) return fail(size.error());
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || stride < width * 4) return fail(unreadable);

  // Only running out of memory leaves no image here or below.
  PixPtr pix = new_raster(width, height, 32);
  if (!pix) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  for (int y = 0; y < height; ++y) {
    std::memcpy(raster_row(pix.get(), y), plane + std::size_t(y) * stride, std::size_t(width) * 4);
  }
  image.reset();
  pix = finish_raster(std::move(pix), has_alpha);
  if (!pix) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  return pix;
}

}  // namespace tessaly::image_detail
