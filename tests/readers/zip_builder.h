#pragma once
// ZIP packages made in memory for the reader tests: each entry stored or
// deflated, so a test can damage the bytes of one entry in place.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace tessaly::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
};

Bytes zip_of(const std::vector<ZipEntry>& entries);

// One deflated entry of `count` copies of `c`, compressed straight with zlib
// (fast even for hundreds of MiB). The central directory declares
// `declared_size` as the inflated size, by default the true one.
Bytes zip_of_repeated(const std::string& name, char c, std::uint64_t count,
                      std::optional<std::uint32_t> declared_size = std::nullopt);

// The bytes with the first occurrence of `what` replaced by `with` (same length).
Bytes patched(Bytes bytes, const std::string& what, const std::string& with);

}  // namespace tessaly::testing
