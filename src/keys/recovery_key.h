#pragma once
// The master key written for people: base32 (RFC 4648 alphabet), 52
// characters in 13 groups of four joined by "-".
#include <string>
#include <string_view>

#include "core/result.h"
#include "keys/library_keys.h"

namespace tessaly {

std::string encode_recovery_key(const MasterKey& master);

// Lenient reading: case, separators and blanks are ignored; 0, 1 and 8 are
// read as O, I and B. Errors:
//   "That doesn't look like a recovery key: check it and try again."
//   "That recovery key is too short or too long."
Result<LibraryKeys> parse_recovery_key(std::string_view text);

}  // namespace tessaly
