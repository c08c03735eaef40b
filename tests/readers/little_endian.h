#pragma once
// Little-endian integers and doubles appended to a byte buffer, as the
// binary workbook formats store them; for the test writers of those formats.
#include <bit>
#include <cstdint>

#include "core/bytes.h"

namespace tessaly::testing::little_endian {

inline void u8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void u32(Bytes& out, std::uint32_t v) {
  u16(out, static_cast<std::uint16_t>(v));
  u16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void f64(Bytes& out, double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  u32(out, static_cast<std::uint32_t>(bits));
  u32(out, static_cast<std::uint32_t>(bits >> 32));
}

}  // namespace tessaly::testing::little_endian
