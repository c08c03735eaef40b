#pragma once
// Image files decoded from memory into leptonica images, as the recognition
// engine takes them. PNG, JPEG, TIFF (first page), GIF (first frame), BMP,
// WebP and HEIF files (HEIC, AVIF) are read; the kind is told by the content
// alone. The image comes out as the user saw it: a JPEG's or TIFF's EXIF
// orientation and a HEIF file's rotation, mirroring and crop are applied,
// and transparency is laid over white. Nothing is written to standard error.
//
// Width and height are read from the file's header before any pixel is
// decoded: a side over kMaxImageSide or an area over kMaxImagePixels is
// refused with kImageTooLargeText, so a small file that claims a huge image
// never makes the decoder allocate it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.h"

struct Pix;

namespace tessaly {

inline constexpr std::int64_t kMaxImageSide = 32767;
inline constexpr std::int64_t kMaxImagePixels = 100'000'000;

inline constexpr std::string_view kImageUnreadableText = "This image could not be read.";
inline constexpr std::string_view kImageTooLargeText = "This image is too large to read.";

struct PixDeleter {
  void operator()(Pix* pix) const;
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

// An 8-bit grey image, or 32-bit RGB. Errors: kImageUnreadableText for bytes
// that are no image of a known kind or do not decode, kImageTooLargeText.
Result<PixPtr> decode_image(std::span<const std::uint8_t> bytes);

// The bytes the decoded image will hold, read from the file's header alone:
// width x height x one for a grey image, or four for colour (or when unsure).
// 0 for bytes that decode_image refuses before it allocates anything (no
// image of a known kind, a size past the limits); for a known kind whose
// size cannot be found, the most any image may take, kMaxImagePixels x 4.
// An estimate for sharing memory among readings, not a check: the decoder
// checks every size itself.
std::size_t decoded_size(std::span<const std::uint8_t> bytes);

// Whether an image of that size may be decoded: kImageTooLargeText past the
// limits, kImageUnreadableText for a side of zero or less.
Status check_image_size(std::int64_t width, std::int64_t height);

}  // namespace tessaly
