#pragma once
// What the decoders of the single image kinds share; used only inside
// src/readers. Each decoder checks the size from the header (check_image_size)
// before it allocates the image, writes nothing to standard error, and
// answers kImageUnreadableText for anything it cannot decode.
#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "readers/recognition/image_decode.h"

namespace tessaly::image_detail {

// The kind of an image file, told by its first bytes alone.
enum class ImageKind { png, jpeg, tiff, gif, bmp, webp, heif, unknown };
ImageKind kind_of(std::span<const std::uint8_t> bytes);

Result<PixPtr> decode_png(std::span<const std::uint8_t> bytes);
Result<PixPtr> decode_jpeg(std::span<const std::uint8_t> bytes);
Result<PixPtr> decode_heif(std::span<const std::uint8_t> bytes);

// Decoders fill a new image row by row with plain bytes (grey: one a pixel;
// colour: R, G, B, A), then finish_raster puts every 32-bit word into
// leptonica's order, in which a pixel's first byte is the word's high byte.
PixPtr new_raster(int width, int height, int depth);
std::uint8_t* raster_row(Pix* pix, int y);
// The words put in leptonica's order; an image with alpha is laid over white.
// Null only when memory ran out.
PixPtr finish_raster(PixPtr pix, bool has_alpha);

// A tag of the first IFD of a TIFF structure (a TIFF file, or the body of a
// JPEG's "Exif" segment after its six-byte name) that holds one SHORT or
// LONG; none when absent or when the structure is damaged.
std::optional<std::uint32_t> tiff_tag(std::span<const std::uint8_t> tiff, std::uint16_t tag);
inline constexpr std::uint16_t kImageWidthTag = 256;
inline constexpr std::uint16_t kImageLengthTag = 257;
inline constexpr std::uint16_t kPhotometricTag = 262;
inline constexpr std::uint16_t kSamplesPerPixelTag = 277;

// The Orientation tag (1 to 8); 1 (as stored) when it is absent or out of range.
int exif_orientation(std::span<const std::uint8_t> tiff);

// The stored image turned as the orientation tag says it is shown. Null only
// when memory ran out.
PixPtr apply_orientation(PixPtr pix, int orientation);

}  // namespace tessaly::image_detail
