#pragma once
// Base64 (RFC 4648, standard alphabet, padded) for raw bodies on the
// headless shell's text lines.
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace tessaly {

std::string encode_base64(const Bytes& bytes);
// nullopt for a length that is not a multiple of four, a character outside
// the alphabet, or padding anywhere but at the end.
std::optional<Bytes> decode_base64(std::string_view text);

}  // namespace tessaly
