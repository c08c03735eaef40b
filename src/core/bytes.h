/*
 * Bytes as a vector of octets, with copies to and from text made byte for byte, without any
 * encoding check.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

using Bytes = std::vector<std::uint8_t>;

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string to_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace tessaly
