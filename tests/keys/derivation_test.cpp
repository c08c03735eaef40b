/*
 * Checks derive_library_keys against an independent OpenSSL SHA-256 reference over a fixed prefix,
 * a label and the master bytes. The database key is compared as hex text, while the file and
 * record keys are checked by sealing with the derived key and opening with a key built from the
 * reference sub-key.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <numeric>

#include "core/encoding.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

// Byte i holds i, giving a fixed, reproducible master.
MasterKey counting_key() {
  MasterKey m;
  std::iota(m.begin(), m.end(), 0);
  return m;
}

// Hashes prefix, then label, then master, in that order; any other order or prefix yields
// different keys.
std::array<std::uint8_t, 32> openssl_sub_key(const MasterKey& master, std::string_view label) {
  std::string message = std::string("TSLYKDF1") + std::string(label) + std::string(master.begin(), master.end());
  std::array<std::uint8_t, 32> out;
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data());
  return out;
}

TEST(Derivation, DatabaseKeyIsKnown) {
  LibraryKeys keys = derive_library_keys(counting_key());
  // Pinned: every library ever created depends on this value never moving.
  EXPECT_EQ(keys.database_key, "4237104f34ff1ff99ee3367af9a2a622b1da140f6716e9743f25af733ba4e47b");
  EXPECT_EQ(keys.database_key, to_hex(openssl_sub_key(counting_key(), "database")));
  EXPECT_EQ(keys.master, counting_key());
}

TEST(Derivation, FileAndRecordKeysAreTheirSubKeys) {
  MasterKey master = counting_key();
  LibraryKeys keys = derive_library_keys(master);
  Bytes plain = to_bytes("stored file");
  AeadKey file(openssl_sub_key(master, "files"));
  AeadKey record(openssl_sub_key(master, "records"));
  EXPECT_EQ(open_sealed(file, *seal(keys.file_key, plain)), plain);
  EXPECT_EQ(open_sealed(record, *seal(keys.record_key, plain)), plain);
  // Sealing with the file key and opening with the record key must fail, so the two labels give
  // distinct keys.
  EXPECT_FALSE(open_sealed(record, *seal(keys.file_key, plain)).has_value());
}

TEST(Derivation, SameMasterSameKeysOtherMasterOtherKeys) {
  MasterKey master = counting_key();
  MasterKey other = master;
  // Flipping one low bit of the last byte must still change every derived key.
  other[31] ^= 1;
  Bytes plain = to_bytes("kept across restarts");
  Bytes item = *seal(derive_library_keys(master).file_key, plain);

  LibraryKeys again = derive_library_keys(master);
  EXPECT_EQ(open_sealed(again.file_key, item), plain);
  EXPECT_EQ(again.database_key, derive_library_keys(master).database_key);

  LibraryKeys elsewhere = derive_library_keys(other);
  // A wrong key is reported with the same message as a damaged item.
  EXPECT_EQ(open_sealed(elsewhere.file_key, item),
            Result<Bytes>(fail("This item is damaged or was locked with another key.")));
  EXPECT_NE(elsewhere.database_key, again.database_key);
  // The key must be exactly 64 lowercase hex digits, that is 32 bytes.
  EXPECT_EQ(elsewhere.database_key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(elsewhere.database_key.size(), 64u);
}

}  // namespace
}  // namespace tessaly
