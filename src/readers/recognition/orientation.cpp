// Tags of a TIFF structure, and the EXIF orientation applied to an image.
#include <leptonica/allheaders.h>

#include <optional>

#include "readers/recognition/image_formats.h"

namespace tessaly::image_detail {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kLongType = 4;

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> bytes, bool little) : bytes_(bytes), little_(little) {}

  // False past the end; every offset comes from the file.
  bool u16(std::size_t at, std::uint16_t& out) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return false;
    out = little_ ? bytes_[at] | bytes_[at + 1] << 8 : bytes_[at] << 8 | bytes_[at + 1];
    return true;
  }
  bool u32(std::size_t at, std::uint32_t& out) const {
    std::uint16_t a = 0, b = 0;
    if (!u16(at, a) || !u16(at + 2, b)) return false;
    out = little_ ? std::uint32_t(b) << 16 | a : std::uint32_t(a) << 16 | b;
    return true;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool little_;
};

}  // namespace

std::optional<std::uint32_t> tiff_tag(std::span<const std::uint8_t> tiff, std::uint16_t wanted) {
  if (tiff.size() < 8) return std::nullopt;
  bool little = false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
    return std::nullopt;
  }
  TiffReader in(tiff, little);
  std::uint16_t magic = 0, entries = 0;
  std::uint32_t ifd = 0;
  if (!in.u16(2, magic) || magic != 42 || !in.u32(4, ifd) || !in.u16(ifd, entries)) return std::nullopt;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = std::size_t(ifd) + 2 + 12 * i;
    std::uint16_t tag = 0, type = 0;
    std::uint32_t count = 0;
    if (!in.u16(entry, tag)) return std::nullopt;
    if (tag != wanted) continue;
    // A value of one SHORT or LONG sits in the entry itself, at its start.
    if (!in.u16(entry + 2, type) || !in.u32(entry + 4, count) || count != 1) return std::nullopt;
    if (type == kShortType) {
      std::uint16_t value = 0;
      if (in.u16(entry + 8, value)) return value;
    } else if (type == kLongType) {
      std::uint32_t value = 0;
      if (in.u32(entry + 8, value)) return value;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

int exif_orientation(std::span<const std::uint8_t> tiff) {
  auto value = tiff_tag(tiff, kOrientationTag);
  return value && *value >= 1 && *value <= 8 ? int(*value) : 1;
}

PixPtr apply_orientation(PixPtr pix, int orientation) {
  Pix* p = pix.get();
  switch (orientation) {
    case 2:  // mirrored left to right
      return pixFlipLR(p, p) ? std::move(pix) : nullptr;
    case 3:  // upside down
      return pixRotate180(p, p) ? std::move(pix) : nullptr;
    case 4:  // mirrored top to bottom
      return pixFlipTB(p, p) ? std::move(pix) : nullptr;
    case 5: {  // the first row is the shown left column, top first (transposed)
      PixPtr turned(pixRotate90(p, 1));
      return turned && pixFlipLR(turned.get(), turned.get()) ? std::move(turned) : nullptr;
    }
    case 6:  // the first row is the shown right column: turn clockwise
      return PixPtr(pixRotate90(p, 1));
    case 7: {  // the first row is the shown right column, bottom first (transverse)
      PixPtr turned(pixRotate90(p, 1));
      return turned && pixFlipTB(turned.get(), turned.get()) ? std::move(turned) : nullptr;
    }
    case 8:  // the first row is the shown left column: turn anticlockwise
      return PixPtr(pixRotate90(p, -1));
    default:
      return pix;
  }
}

}  // namespace tessaly::image_detail
