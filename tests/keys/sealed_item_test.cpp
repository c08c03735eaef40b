/*
 * Tests the sealed-item layout. seal writes a six-byte header, a fresh 12-byte nonce, AES-256-GCM
 * ciphertext with no extra data, and a 16-byte tag, and open_sealed judges the header before the
 * tag. The cases trace that layout through round trips, in-place sealing, plain OpenSSL calls in
 * both directions, and the message chosen for each damaged byte or cut length. open_file_bytes is
 * checked alongside: it opens a stored file with the file key only when the file starts with the
 * version-1 header, and otherwise returns it unchanged. Every key comes from derive_library_keys
 * on a fixed master.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <numeric>
#include <thread>

#include "core/encoding.h"
#include "keys/digest.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

// Chosen when the header is wrong, or the item is too short to hold the header and nonce.
constexpr const char* kDamaged = "This item is damaged.";
// Chosen once the header passes but the tag does not match, since a wrong key and changed bytes
// look alike.
constexpr const char* kOtherKey = "This item is damaged or was locked with another key.";
// open_file_bytes gives this one message for a file that starts with the header but does not open.
constexpr const char* kFileDamaged = "This file is damaged or was changed outside Tessaly.";

// Bytes first, first+1 and so on, so master_of(1) and master_of(2) differ in every byte.
MasterKey master_of(std::uint8_t first) {
  MasterKey m;
  std::iota(m.begin(), m.end(), first);
  return m;
}

// Each i*31+7 is cut to its low eight bits; byte 9, for example, is 286 mod 256 = 30.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

Bytes hex(std::string_view text) { return *from_hex(text); }

class SealedItemTest : public ::testing::Test {
 protected:
  LibraryKeys keys = derive_library_keys(master_of(1));
};

TEST_F(SealedItemTest, RoundTripsAcrossSizes) {
  // Sizes around the cipher's 16-byte block and the 64 KiB working piece.
  for (std::size_t n : {0, 1, 15, 16, 17, 4096, 65535, 65536, 65537, 200'003}) {
    SCOPED_TRACE(n);
    Bytes plain = pattern(n);
    auto item = seal(keys.file_key, plain);
    ASSERT_TRUE(item.has_value());
    // The overhead is the same whatever n is. The offsets used below put it at six bytes of
    // header, 12 of nonce and 16 of tag.
    ASSERT_EQ(item->size(), n + kSealedOverhead);
    EXPECT_EQ(to_text(Bytes(item->begin(), item->begin() + 6)), std::string("TSLY\x01\x00", 6));
    // From 16 bytes on, the first ciphertext block must differ from the first plain block.
    if (n >= 16) {
      EXPECT_NE(Bytes(item->begin() + 18, item->begin() + 34), Bytes(plain.begin(), plain.begin() + 16));
    }
    auto opened = open_sealed(keys.file_key, *item);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, plain);
    EXPECT_EQ(open_file_bytes(keys, *item), plain);
    // The digest of the plain text must match the SHA-256 of the plain bytes, given as hex.
    auto digest = sealed_plain_sha256(keys.file_key, *item);
    ASSERT_TRUE(digest);
    EXPECT_EQ(to_hex(*digest), sha256_hex(plain));

    // Sealed where it lies: the same item but for the nonce, in the same buffer.
    Bytes in_place(kSealedPrefixSize);
    // Reserving the final size lets seal_in_place grow the vector without reallocating, which the
    // pointer check below relies on.
    in_place.reserve(n + kSealedOverhead);
    in_place.insert(in_place.end(), plain.begin(), plain.end());
    const auto* buffer = in_place.data();
    ASSERT_TRUE(seal_in_place(keys.file_key, in_place));
    EXPECT_EQ(in_place.data(), buffer) << "no second buffer";
    EXPECT_EQ(open_sealed(keys.file_key, in_place), plain);
  }
}

TEST_F(SealedItemTest, EverySealingHasItsOwnNonce) {
  Bytes plain = to_bytes("the same words");
  auto a = seal(keys.record_key, plain);
  auto b = seal(keys.record_key, plain);
  ASSERT_TRUE(a && b);
  // Bytes 6 to 17 are the nonce; two seals of the same text under one key must draw different
  // ones.
  EXPECT_NE(Bytes(a->begin() + 6, a->begin() + 18), Bytes(b->begin() + 6, b->begin() + 18));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(*open_sealed(keys.record_key, *a), plain);
  EXPECT_EQ(*open_sealed(keys.record_key, *b), plain);
}

// An item built by hand from the published AES-256-GCM test vector (zero key,
// zero nonce, one zero block): the format is plain GCM with no extra data.
TEST_F(SealedItemTest, OpensAStandardGcmItem) {
  std::array<std::uint8_t, 32> zero{};
  AeadKey key(zero);
  Bytes item = to_bytes(std::string("TSLY\x01\x00", 6));
  // Zeros through byte 17 give the vector's all-zero nonce; the hex then adds its ciphertext block
  // and tag.
  item.resize(18, 0);
  for (auto b : hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919")) item.push_back(b);
  auto opened = open_sealed(key, item);
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(*opened, Bytes(16, 0));
}

// The other direction: a sealed item decrypts with plain OpenSSL calls.
TEST_F(SealedItemTest, SealsStandardGcm) {
  std::array<std::uint8_t, 32> raw;
  std::iota(raw.begin(), raw.end(), 50);
  AeadKey key(raw);
  Bytes plain = pattern(1000);
  Bytes item = *seal(key, plain);

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The nonce at byte 6 is the IV. EVP_aes_256_gcm's default IV length is 12, ending at byte 18
  // where the ciphertext starts.
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, raw.data(), item.data() + 6), 1);
  Bytes out(plain.size());
  int n = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, out.data(), &n, item.data() + 18, static_cast<int>(plain.size())), 1);
  // The tag must be set before the final call, which returns 1 only when the tag matches.
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, item.data() + item.size() - 16), 1);
  int m = 0;
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(out, plain);
}

// Every single-bit change: the header is not covered by the tag, so it is
// judged by its own check; anything after it fails the tag.
TEST_F(SealedItemTest, EveryFlippedBitIsRefused) {
  const Bytes item = *seal(keys.file_key, pattern(40));
  for (std::size_t i = 0; i < item.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes changed = item;
      changed[i] ^= static_cast<std::uint8_t>(1 << bit);
      auto opened = open_sealed(keys.file_key, changed);
      ASSERT_FALSE(opened.has_value()) << "byte " << i << " bit " << bit;
      ASSERT_EQ(opened.error(), i < 6 ? kDamaged : kOtherKey) << "byte " << i << " bit " << bit;
    }
  }
}

TEST_F(SealedItemTest, EveryShortenedItemIsRefused) {
  const Bytes item = *seal(keys.file_key, pattern(20));
  for (std::size_t n = 0; n < item.size(); ++n) {
    auto opened = open_sealed(keys.file_key, std::span(item).first(n));
    ASSERT_FALSE(opened.has_value()) << n;
    // Too short for header and nonce: damaged; long enough for them but cut
    // short of a full item: the tag cannot match.
    EXPECT_EQ(opened.error(), n < 18 ? kDamaged : kOtherKey) << n;

    Bytes cut(item.begin(), item.begin() + static_cast<std::ptrdiff_t>(n));
    // Under six bytes a file cannot carry the header, so it comes back unchanged. From six bytes
    // on it starts with the header and must open, which a cut item never does.
    EXPECT_EQ(open_file_bytes(keys, cut), n < 6 ? Result<Bytes>(cut) : fail(kFileDamaged)) << n;
  }
}

TEST_F(SealedItemTest, WrongKeysAndVersionsAreRefused) {
  Bytes plain = to_bytes("a cloud record");
  Bytes by_record = *seal(keys.record_key, plain);
  Bytes by_other_library = *seal(derive_library_keys(master_of(2)).file_key, plain);
  Bytes version_two = *seal(keys.file_key, plain);
  // Byte 4 is the header's 0x01. Changing it leaves the tag valid, so the refusal comes from the
  // header check alone.
  version_two[4] = 0x02;

  struct Case {
    const char* name;
    const AeadKey& key;
    const Bytes& item;
    const char* error;
  } cases[] = {
      {"record item under the file key", keys.file_key, by_record, kOtherKey},
      {"another library's item", keys.file_key, by_other_library, kOtherKey},
      {"version 2", keys.file_key, version_two, kDamaged},
  };
  for (const auto& c : cases) {
    auto opened = open_sealed(c.key, c.item);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
}

// Only the exact version-1 header marks a file as sealed. A shorter prefix or another version
// passes through as plain content.
TEST_F(SealedItemTest, StoredFilesOpenOrPassThrough) {
  Bytes plain = to_bytes("%PDF-1.7 a scanned letter");
  Bytes sealed = *seal(keys.file_key, plain);
  Bytes version_two = sealed;
  version_two[4] = 0x02;
  Bytes tampered = sealed;
  tampered.back() ^= 1;
  Bytes by_record = *seal(keys.record_key, plain);
  Bytes header_only = to_bytes(std::string("TSLY\x01\x00", 6));

  struct Case {
    const char* name;
    Bytes content;
    Result<Bytes> expected;
  } cases[] = {
      {"empty", {}, Bytes{}},
      {"five bytes of header", to_bytes(std::string("TSLY\x01", 5)), to_bytes(std::string("TSLY\x01", 5))},
      {"a plain file", plain, plain},
      {"version 2 is a plain file", version_two, version_two},
      {"sealed", sealed, plain},
      {"sealed and changed", tampered, fail(kFileDamaged)},
      {"sealed with the record key", by_record, fail(kFileDamaged)},
      {"header alone", header_only, fail(kFileDamaged)},
  };
  for (auto& c : cases) {
    EXPECT_EQ(open_file_bytes(keys, std::move(c.content)), c.expected) << c.name;
  }
}

TEST_F(SealedItemTest, OneKeyServesManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Sizes never repeat across threads: thread 1 covers 997 to 1196, and thread 2 starts at
        // 1994.
        Bytes plain = pattern(static_cast<std::size_t>(t * 997 + i));
        auto item = seal(keys.file_key, plain);
        // A failed seal becomes an error result, so it counts like a failed open.
        auto opened = item ? open_sealed(keys.file_key, *item) : Result<Bytes>(fail("seal"));
        if (!opened || *opened != plain) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace tessaly
