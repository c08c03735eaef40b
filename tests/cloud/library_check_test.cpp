/*
 * Checks that a library check made from one library's keys opens only with those keys, each time
 * with its own nonce.
 */
#include "cloud/library_check.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Every byte set to fill, so fills 1 and 2 give two different libraries.
MasterKey master_key(std::uint8_t fill) {
  MasterKey key;
  key.fill(fill);
  return key;
}

TEST(LibraryCheck, OpensOnlyForTheLibraryThatMadeIt) {
  auto keys = derive_library_keys(master_key(1));
  auto first = make_library_check(keys).value();
  auto second = make_library_check(keys).value();
  EXPECT_EQ(first.size(), 55u);
  EXPECT_NE(first, second) << "each check has its own nonce";
  EXPECT_TRUE(library_check_opens(keys, first));
  EXPECT_TRUE(library_check_opens(keys, second));

  Bytes flipped = first;
  flipped.back() ^= 1;
  // None of these may open: empty, a flipped last bit, another library's check, record-key seals
  // of text one character off or with more after it, and the check text sealed with the file key.
  const Bytes others[] = {
      {},
      flipped,
      make_library_check(derive_library_keys(master_key(2))).value(),
      seal(keys.record_key, to_bytes("Tessaly library chec!")).value(),
      seal(keys.record_key, to_bytes("Tessaly library check and more")).value(),
      seal(keys.file_key, to_bytes(kLibraryCheckText)).value(),
  };
  for (const auto& blob : others) EXPECT_FALSE(library_check_opens(keys, blob)) << blob.size();
}

}  // namespace
}  // namespace tessaly
