#pragma once
// Byte encodings: hexadecimal (lower-case when written, either case when
// read) and base64 (RFC 4648, standard alphabet, padded).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace tessaly {

std::string to_hex(std::span<const std::uint8_t> bytes);

// Bytes of an even-length text of hexadecimal digits; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

std::string encode_base64(std::span<const std::uint8_t> bytes);
// Strict: nullopt for a length that is not a multiple of four, a character
// outside the alphabet, or padding anywhere but at the end.
std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace tessaly
