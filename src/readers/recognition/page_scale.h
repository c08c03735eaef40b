#pragma once
// Pages scanned far finer than recognition needs are brought down before the
// engine sees them. The engine scales every text line to a fixed height of
// its own before reading it, so detail past about 300 dpi adds no word; but
// binarisation and layout analysis walk every pixel, four times as many at
// 600 dpi as at 300. A page is therefore halved, as often as the half is
// still at least kRecognitionDpi.
//
// The resolution a file records is believed from kCredibleScanDpi up, the
// range scanners write. Below it, or when the file records none (photos,
// screenshots, the 72 dpi many programs write by default), only the pixel
// count speaks: the image is halved while the half still holds at least
// the pixels of an A4 page at kRecognitionDpi, so a photo or a screenshot
// of ordinary size is left as it is.
#include <cstdint>

#include "readers/recognition/image_decode.h"

namespace tessaly {

inline constexpr int kRecognitionDpi = 300;
inline constexpr int kCredibleScanDpi = 150;
// An A4 page (210 x 297 mm) at kRecognitionDpi.
inline constexpr std::int64_t kA4PixelsAtRecognitionDpi = std::int64_t{2480} * 3508;

// How many times an image of that size and recorded resolution (0 when it
// records none) is halved before recognition: 0, 1, 2...
int recognition_halvings(std::int64_t width, std::int64_t height, int dpi);

// The image halved as recognition_halvings says, by averaging each two by two
// block of pixels, its recorded resolution halved with it. Images the
// averaging cannot take (one bit a pixel, say) are kept as they are; so is
// the image when memory runs out for the smaller one.
PixPtr scaled_for_recognition(PixPtr pix);

}  // namespace tessaly
