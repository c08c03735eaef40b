#pragma once
// A ZIP archive read from bytes in memory (Word files, xlsx, xlsb and ods are
// all ZIP packages), with every part inflated under two limits.
//
// Limits. A part is inflated with a running count of the bytes it gave so
// far; the sizes the archive declares are never trusted (a few hundred bytes
// of deflate can claim or produce gigabytes):
//   - one part inflates to at most kMaxPartBytes (256 MiB);
//   - one call of a reader inflates at most kMaxInflatedPerCall (1 GiB) over
//     all the parts it reads, counted by the InflateBudget the reader makes;
//     the trees XML parts are parsed into count against it as well
//     (xml_part.h), since a small part can parse into a tree many times its
//     size.
// Passing either fails the read as too_large, which the readers report as a
// size limit, never as a damaged or unknown file.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

struct zip;

namespace tessaly {

inline constexpr std::uint64_t kMaxPartBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxInflatedPerCall = 1ull << 30;

// What one call of a reader may still inflate.
struct InflateBudget {
  std::uint64_t left = kMaxInflatedPerCall;
};

struct ZipReadFailure {
  enum class Kind {
    unavailable,  // no entry of that name, or one that cannot be opened
                  // (an unknown compression method)
    encrypted,    // the entry is encrypted: a password protects it
    unreadable,   // inflating it failed: a damaged stream, a CRC mismatch
    too_large,    // a limit above was passed
  };
  Kind kind;
  std::string text;  // libzip's own text
};

class ZipArchive {
 public:
  // Reads the central directory; fails with libzip's text. The bytes are
  // not copied: they must outlive the archive.
  static Result<ZipArchive> open(std::span<const std::uint8_t> bytes);

  // Entry names are compared byte for byte, letter case included.
  bool contains(std::string_view name) const;

  // The whole entry, inflated, its CRC checked at the end.
  Expected<std::string, ZipReadFailure> read(std::string_view name, InflateBudget& budget) const;

 private:
  struct Close {
    void operator()(zip* archive) const;
  };
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  std::unique_ptr<zip, Close> archive_;
};

}  // namespace tessaly
