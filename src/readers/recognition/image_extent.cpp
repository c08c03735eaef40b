// decoded_size: an image's width, height and colour from its header, by a
// few bounded reads of the bytes and nothing else. It runs in the
// application's own process, before a reading is sent to the recognition
// server, so it never hands the file to a decoding library.
#include <algorithm>
#include <optional>

#include "readers/recognition/image_decode.h"
#include "readers/recognition/image_formats.h"

namespace tessaly {

using namespace image_detail;

namespace {

struct Extent {
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool grey = false;
};

// Reads past the end give nothing; every offset comes from the file.
class HeaderBytes {
 public:
  explicit HeaderBytes(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  std::optional<std::uint32_t> be(std::size_t at, std::size_t n) const {
    if (at > b_.size() || b_.size() - at < n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | b_[at + i];
    return v;
  }
  std::optional<std::uint32_t> le(std::size_t at, std::size_t n) const {
    if (at > b_.size() || b_.size() - at < n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = n; i-- > 0;) v = v << 8 | b_[at + i];
    return v;
  }
  bool is(std::size_t at, std::string_view tag) const {
    return at <= b_.size() && b_.size() - at >= tag.size() &&
           std::equal(tag.begin(), tag.end(), b_.begin() + static_cast<std::ptrdiff_t>(at));
  }

 private:
  std::span<const std::uint8_t> b_;
};

std::optional<Extent> png_extent(const HeaderBytes& b) {
  // The IHDR chunk comes first: width, height, bit depth, colour type.
  auto w = b.be(16, 4), h = b.be(20, 4), colour = b.be(25, 1);
  if (!w || !h || !colour) return std::nullopt;
  if (*colour != 0) return Extent{*w, *h, false};
  // Grey, unless a transparent grey (a tRNS chunk before the pixels) makes
  // it colour laid over white.
  for (std::size_t at = 8; at < b.size();) {
    auto length = b.be(at, 4);
    if (!length || b.is(at + 4, "IDAT")) break;
    if (b.is(at + 4, "tRNS")) return Extent{*w, *h, false};
    at += std::size_t(12) + *length;
  }
  return Extent{*w, *h, true};
}

std::optional<Extent> jpeg_extent(const HeaderBytes& b) {
  for (std::size_t at = 2;;) {
    // The next marker: 0xff and a byte neither 0 nor 0xff. Bytes before it
    // are skipped, as the decoder skips them.
    for (;; ++at) {
      auto byte = b.be(at, 1), next = b.be(at + 1, 1);
      if (!byte || !next) return std::nullopt;
      if (*byte == 0xff && *next != 0 && *next != 0xff) break;
    }
    const std::uint32_t code = *b.be(at + 1, 1);
    at += 2;
    if (code == 0x01 || (code >= 0xd0 && code <= 0xd8)) continue;  // markers without a length
    if (code == 0xd9 || code == 0xda) return std::nullopt;         // the end, or the data before any frame
    auto length = b.be(at, 2);
    if (!length || *length < 2) return std::nullopt;
    if (code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc) {
      auto h = b.be(at + 3, 2), w = b.be(at + 5, 2), components = b.be(at + 7, 1);
      if (!w || !h || !components) return std::nullopt;
      return Extent{*w, *h, *components == 1};
    }
    at += *length;
  }
}

std::optional<Extent> tiff_extent(std::span<const std::uint8_t> bytes) {
  auto w = tiff_tag(bytes, kImageWidthTag), h = tiff_tag(bytes, kImageLengthTag);
  if (!w || !h) return std::nullopt;
  constexpr std::uint32_t kPalette = 3;
  const bool grey =
      tiff_tag(bytes, kSamplesPerPixelTag).value_or(1) == 1 && tiff_tag(bytes, kPhotometricTag).value_or(1) != kPalette;
  return Extent{*w, *h, grey};
}

std::optional<Extent> gif_extent(const HeaderBytes& b) {
  auto w = b.le(6, 2), h = b.le(8, 2);
  if (!w || !h) return std::nullopt;
  return Extent{*w, *h, false};
}

std::optional<Extent> bmp_extent(const HeaderBytes& b) {
  auto header = b.le(14, 4);
  if (!header) return std::nullopt;
  if (*header == 12) {  // OS/2
    auto w = b.le(18, 2), h = b.le(20, 2);
    if (!w || !h) return std::nullopt;
    return Extent{*w, *h, false};
  }
  auto w = b.le(18, 4), h = b.le(22, 4);
  if (!w || !h) return std::nullopt;
  const auto height = static_cast<std::int32_t>(*h);  // negative for rows stored top first
  return Extent{static_cast<std::int32_t>(*w), height < 0 ? -std::int64_t(height) : height, false};
}

std::optional<Extent> webp_extent(const HeaderBytes& b) {
  if (b.is(12, "VP8X")) {
    auto w = b.le(24, 3), h = b.le(27, 3);
    if (!w || !h) return std::nullopt;
    return Extent{std::int64_t(*w) + 1, std::int64_t(*h) + 1, false};
  }
  if (b.is(12, "VP8L")) {
    auto bits = b.le(21, 4);
    if (!bits) return std::nullopt;
    return Extent{std::int64_t(*bits & 0x3fff) + 1, std::int64_t(*bits >> 14 & 0x3fff) + 1, false};
  }
  if (b.is(12, "VP8 ")) {
    auto w = b.le(26, 2), h = b.le(28, 2);
    if (!w || !h) return std::nullopt;
    return Extent{*w & 0x3fff, *h & 0x3fff, false};
  }
  return std::nullopt;
}

// The largest extent (ispe) any item of the file declares: meta, then its
// item properties (iprp), then their container (ipco), where each image
// item's ispe stands. A grid's own ispe is the whole picture.
std::optional<Extent> heif_extent(const HeaderBytes& b) {
  std::optional<Extent> largest;
  auto walk = [&](auto& self, std::size_t at, std::size_t end, int depth) -> void {
    while (depth < 4 && at < end && end - at >= 8) {
      auto size = b.be(at, 4);
      if (!size || *size < 8 || *size > end - at) return;
      const std::size_t next = at + *size;
      if (b.is(at + 4, "meta")) {
        self(self, at + 12, next, depth + 1);  // a full box: version and flags first
      } else if (b.is(at + 4, "iprp") || b.is(at + 4, "ipco")) {
        self(self, at + 8, next, depth + 1);
      } else if (b.is(at + 4, "ispe")) {
        auto w = b.be(at + 12, 4), h = b.be(at + 16, 4);
        auto area = [](std::uint64_t width, std::uint64_t height) { return width * height; };  // no overflow
        if (w && h && (!largest || area(*w, *h) > area(largest->width, largest->height))) {
          largest = Extent{*w, *h, false};
        }
      }
      at = next;
    }
  };
  walk(walk, 0, b.size(), 0);
  return largest;
}

}  // namespace

std::size_t decoded_size(std::span<const std::uint8_t> bytes) {
  const HeaderBytes b(bytes);
  std::optional<Extent> extent;
  switch (kind_of(bytes)) {
    case ImageKind::unknown:
      return 0;
    case ImageKind::png:
      extent = png_extent(b);
      break;
    case ImageKind::jpeg:
      extent = jpeg_extent(b);
      break;
    case ImageKind::tiff:
      extent = tiff_extent(bytes);
      break;
    case ImageKind::gif:
      extent = gif_extent(b);
      break;
    case ImageKind::bmp:
      extent = bmp_extent(b);
      break;
    case ImageKind::webp:
      extent = webp_extent(b);
      break;
    case ImageKind::heif:
      extent = heif_extent(b);
      break;
  }
  constexpr std::size_t kColour = 4;
  if (!extent) return std::size_t(kMaxImagePixels) * kColour;
  if (!check_image_size(extent->width, extent->height)) return 0;
  return std::size_t(extent->width) * std::size_t(extent->height) * (extent->grey ? 1 : kColour);
}

}  // namespace tessaly
