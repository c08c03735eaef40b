// The image decoders over any bytes (recognition is not run): every input
// ends in an image within the size limits or in one of the decoding error
// texts, and the image is 8-bit grey or 32-bit colour, without a palette.
// The size read from the header alone (decoded_size, which runs in the
// application's own process) is never more than the largest image, and for
// a PNG or a JPEG never less than what the decoded image holds.
#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/recognition/image_decode.h"
#include "readers/recognition/image_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  const std::size_t estimate = tessaly::decoded_size(bytes);
  if (estimate > std::size_t(tessaly::kMaxImagePixels) * 4) __builtin_trap();
  auto pix = tessaly::decode_image(bytes);
  if (!pix) {
    if (pix.error() != tessaly::kImageUnreadableText && pix.error() != tessaly::kImageTooLargeText) __builtin_trap();
    return 0;
  }
  const std::int64_t width = pixGetWidth(pix->get()), height = pixGetHeight(pix->get());
  const int depth = pixGetDepth(pix->get());
  if (width <= 0 || height <= 0 || width * height > tessaly::kMaxImagePixels) __builtin_trap();
  if ((depth != 8 && depth != 32) || pixGetColormap(pix->get())) __builtin_trap();
  const auto kind = tessaly::image_detail::kind_of(bytes);
  const bool exact_kind =
      kind == tessaly::image_detail::ImageKind::png || kind == tessaly::image_detail::ImageKind::jpeg;
  if (exact_kind && estimate < std::size_t(width * height) * std::size_t(depth / 8)) __builtin_trap();
  return 0;
}
