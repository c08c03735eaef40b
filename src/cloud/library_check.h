#pragma once
// The library check: a fixed text sealed with a library's record key. Kept
// with the cloud account, it tells whether the library on this computer is
// the one whose records are in the cloud, without uploading any key.
//
//   "TSLY" 01 00 | 12-byte nonce | 21 bytes ciphertext | 16-byte tag   (55 bytes)
#include <span>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "keys/library_keys.h"

namespace tessaly {

// The same in every installation: a different text would make every check
// already in the cloud look like another library's.
inline constexpr std::string_view kLibraryCheckText = "Tessaly library check";
static_assert(kLibraryCheckText.size() == 21);

// A new blob on every call (new nonce). Error: "Couldn't encrypt.".
Result<Bytes> make_library_check(const LibraryKeys& keys);

// True only when the blob opens with the keys' record key to exactly the
// check text; every other blob (damaged, another key, another text) is false.
bool library_check_opens(const LibraryKeys& keys, std::span<const std::uint8_t> blob);

}  // namespace tessaly
