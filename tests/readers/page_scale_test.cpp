// Which pages are brought down before recognition, and how far: only those
// scanned far finer than recognition needs, never a photo or a screenshot of
// ordinary size; and the halved image keeps its look and its resolution.
#include "readers/recognition/page_scale.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

namespace tessaly {
namespace {

TEST(PageScale, HalvesOnlyWhatIsScannedFinerThanRecognitionNeeds) {
  struct Case {
    const char* what;
    std::int64_t width, height;
    int dpi;
    int halvings;
  };
  const Case cases[] = {
      {"A4 at 300 dpi", 2480, 3508, 300, 0},
      {"A4 at 400 dpi: half would be under 300", 3307, 4677, 400, 0},
      {"A4 at 600 dpi", 4961, 7016, 600, 1},
      {"a receipt at 600 dpi: the resolution decides, not the size", 1000, 3000, 600, 1},
      {"a stamp at 1200 dpi", 2000, 2000, 1200, 2},
      {"A4 at 599 dpi", 4955, 7003, 599, 0},
      {"a poster at 200 dpi: large, but a believable scan", 6000, 9000, 200, 0},
      {"A4 at 600 dpi that records no resolution", 4961, 7016, 0, 1},
      {"A4 at 600 dpi that records 72 dpi", 4961, 7016, 72, 1},
      {"a 12 MP photo", 4000, 3000, 72, 0},
      {"a 48 MP photo", 8000, 6000, 0, 1},
      {"a 5K screenshot", 5120, 2880, 144, 0},
      {"a photo just too small to halve", 4900, 7000, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recognition_halvings(c.width, c.height, c.dpi), c.halvings) << c.what;
  }
}

TEST(PageScale, TheHalvedImageIsAveragedAndKeepsItsResolution) {
  // Grey, 600 dpi: a black left half and a white right half, with one column
  // of mid grey where they meet after halving.
  PixPtr pix(pixCreate(2480 * 2, 8, 8));
  pixSetResolution(pix.get(), 600, 600);
  pixSetAllArbitrary(pix.get(), 255);
  pixRasterop(pix.get(), 0, 0, 2481, 8, PIX_CLR, nullptr, 0, 0);
  PixPtr half = scaled_for_recognition(std::move(pix));
  ASSERT_TRUE(half);
  EXPECT_EQ(pixGetWidth(half.get()), 2480);
  EXPECT_EQ(pixGetHeight(half.get()), 4);
  EXPECT_EQ(pixGetXRes(half.get()), 300);
  EXPECT_EQ(pixGetYRes(half.get()), 300);
  l_uint32 value = 0;
  pixGetPixel(half.get(), 0, 0, &value);
  EXPECT_EQ(value, 0u);
  pixGetPixel(half.get(), 1240, 0, &value);
  EXPECT_NEAR(double(value), 127.5, 1.0);
  pixGetPixel(half.get(), 2479, 3, &value);
  EXPECT_EQ(value, 255u);

  // One bit a pixel is left as it is, however fine.
  PixPtr bits(pixCreate(4961, 16, 1));
  pixSetResolution(bits.get(), 600, 600);
  PixPtr same = scaled_for_recognition(std::move(bits));
  EXPECT_EQ(pixGetWidth(same.get()), 4961);
}

}  // namespace
}  // namespace tessaly
