#pragma once
// Hexadecimal text of bytes: lower-case when written, either case when read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

std::string to_hex(std::span<const std::uint8_t> bytes);

// Bytes of an even-length text of hexadecimal digits; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace tessaly
