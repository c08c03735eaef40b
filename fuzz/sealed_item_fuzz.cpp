// Sealed items as the library opens them: whole (open_sealed), in place (a
// stored file, open_file_bytes) and piece by piece for its hash
// (sealed_plain_sha256). Whatever the bytes, the three agree on whether the
// item opens and on what it holds, bytes without the header come back
// unchanged as a file, and anything sealed opens to what was sealed.
//
// Input: byte 0 chooses the mode; odd: the rest is plain bytes, sealed and
// then changed at one place (byte 1 and 2 name it, byte 3 the change, 0 for
// none); even: the rest is taken as an item as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "keys/digest.h"
#include "keys/library_keys.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

const tessaly::LibraryKeys& keys() {
  static const tessaly::LibraryKeys k = tessaly::derive_library_keys(tessaly::MasterKey{7, 1, 2, 3});
  return k;
}

void agree(std::span<const std::uint8_t> item) {
  using namespace tessaly;
  auto whole = open_sealed(keys().file_key, item);
  auto in_place = open_file_bytes(keys(), Bytes(item.begin(), item.end()));
  auto digest = sealed_plain_sha256(keys().file_key, item);
  if (!has_sealed_header(item)) {
    check(!whole && !digest);
    check(in_place && *in_place == Bytes(item.begin(), item.end()));
    return;
  }
  check(whole.has_value() == in_place.has_value());
  check(whole.has_value() == digest.has_value());
  if (!whole) {
    check(!whole.error().text.empty() && !in_place.error().text.empty());
    return;
  }
  check(*whole == *in_place);
  check(*digest == sha256(*whole));
  check(whole->size() + kSealedOverhead == item.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    agree(std::span(data + 1, size - 1));
    return 0;
  }
  if (size < 4) return 0;
  std::span<const std::uint8_t> plain(data + 4, size - 4);
  auto sealed = seal(keys().file_key, plain);
  check(sealed.has_value());
  auto opened = open_sealed(keys().file_key, *sealed);
  check(opened && *opened == Bytes(plain.begin(), plain.end()));
  const std::size_t at = (std::size_t{data[1]} << 8 | data[2]) % sealed->size();
  (*sealed)[at] ^= data[3];
  agree(*sealed);
  // A change anywhere after the header is refused; one in the version
  // bytes makes it no sealed item at all.
  if (data[3] != 0 && at >= kSealedHeaderSize) check(!open_sealed(keys().file_key, *sealed));
  return 0;
}
