/*
 * Fills buffers from getentropy and builds version-4 UUIDs from those bytes. Any failure of the
 * source aborts the process instead of returning.
 */
#include "core/random.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/encoding.h"

namespace tessaly {

// Works through the span in chunks of at most 256 bytes, so a larger buffer takes several calls;
// an empty span makes none.
void fill_random(std::span<std::uint8_t> out) {
  // getentropy gives at most 256 bytes a call.
  std::size_t done = 0;
  while (done < out.size()) {
    std::size_t n = std::min<std::size_t>(256, out.size() - done);
    if (getentropy(out.data() + done, n) != 0) {
      std::fputs("the system's random source failed\n", stderr);
      // Abort rather than exit, so no handler runs with bytes that were never filled.
      std::abort();
    }
    done += n;
  }
}

std::string new_uuid() {
  std::array<std::uint8_t, 16> b;
  fill_random(b);
  // Sets the UUID version nibble to 4 and the two variant bits to 10; the other 122 bits stay
  // random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  std::string hex = to_hex(b);
  // The 32 hex digits are split 8-4-4-4-12 with dashes, giving 36 characters.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace tessaly
