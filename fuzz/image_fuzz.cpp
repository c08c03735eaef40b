// The image decoders over any bytes (recognition is not run): every input
// ends in an image within the size limits or in one of the decoding error
// texts, and the image is 8-bit grey or 32-bit colour, without a palette.
#include <leptonica/allheaders.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "readers/recognition/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto pix = tessaly::decode_image(std::span(data, size));
  if (!pix) {
    if (pix.error() != tessaly::kImageUnreadableText && pix.error() != tessaly::kImageTooLargeText) __builtin_trap();
    return 0;
  }
  const std::int64_t width = pixGetWidth(pix->get()), height = pixGetHeight(pix->get());
  const int depth = pixGetDepth(pix->get());
  if (width <= 0 || height <= 0 || width * height > tessaly::kMaxImagePixels) __builtin_trap();
  if ((depth != 8 && depth != 32) || pixGetColormap(pix->get())) __builtin_trap();
  return 0;
}
