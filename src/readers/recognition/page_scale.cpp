#include "readers/recognition/page_scale.h"

#include <leptonica/allheaders.h>

#include <algorithm>

namespace tessaly {

int recognition_halvings(std::int64_t width, std::int64_t height, int dpi) {
  int halvings = 0;
  if (dpi >= kCredibleScanDpi) {
    for (; dpi / 2 >= kRecognitionDpi; dpi /= 2) ++halvings;
    return halvings;
  }
  for (; (width / 2) * (height / 2) >= kA4PixelsAtRecognitionDpi; width /= 2, height /= 2) ++halvings;
  return halvings;
}

PixPtr scaled_for_recognition(PixPtr pix) {
  const int depth = pixGetDepth(pix.get());
  if ((depth != 8 && depth != 32) || pixGetColormap(pix.get()) != nullptr) return pix;
  // A file may record different resolutions across and down; the coarser
  // one decides, so that neither direction goes below what recognition needs.
  const int dpi = std::min(pixGetXRes(pix.get()), pixGetYRes(pix.get()));
  const int halvings = recognition_halvings(pixGetWidth(pix.get()), pixGetHeight(pix.get()), dpi);
  for (int i = 0; i < halvings; ++i) {
    PixPtr half(pixScaleAreaMap2(pix.get()));
    if (!half) break;
    pixSetResolution(half.get(), pixGetXRes(pix.get()) / 2, pixGetYRes(pix.get()) / 2);
    pix = std::move(half);
  }
  return pix;
}

}  // namespace tessaly
