/*
 * Makes and tests the library check by sealing, then opening, the fixed text with the record key.
 */
#include "cloud/library_check.h"

#include <algorithm>

namespace tessaly {

Result<Bytes> make_library_check(const LibraryKeys& keys) { return seal(keys.record_key, to_bytes(kLibraryCheckText)); }

bool library_check_opens(const LibraryKeys& keys, std::span<const std::uint8_t> blob) {
  auto plain = open_sealed(keys.record_key, blob);
  // Compares byte by byte; any difference in length also fails.
  return plain && std::ranges::equal(*plain, kLibraryCheckText,
                                     [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); });
}

}  // namespace tessaly
