#include "keys/library_keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/encoding.h"
#include "core/random.h"
#include "keys/digest.h"

namespace tessaly {

namespace {

// Fixed for every build: a different value would make every existing library
// unreadable.
constexpr std::string_view kDerivationPrefix = "TSLYKDF1";
constexpr std::string_view kFileKeyLabel = "files";
constexpr std::string_view kRecordKeyLabel = "records";
constexpr std::string_view kDatabaseKeyLabel = "database";

constexpr std::uint8_t kSealedHeader[kSealedHeaderSize] = {'T', 'S', 'L', 'Y', 0x01, 0x00};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kCipherOffset = kSealedHeaderSize + kNonceSize;
static_assert(kCipherOffset + kTagSize == kSealedOverhead);
static_assert(kCipherOffset == kSealedPrefixSize && kTagSize == kSealedTagSize);

// GCM's counter is 32 bits wide: 2^32 - 2 blocks of keystream per nonce.
constexpr std::uint64_t kMaxPlainSize = (std::uint64_t{1} << 36) - 32;

// Work is done in pieces small enough to stay in the cache between filling
// and ciphering, and small enough for OpenSSL's int lengths.
constexpr std::size_t kPiece = 64 * 1024;

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  CipherCtx() {
    if (!ctx) std::abort();
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

}  // namespace

// The prepared context is never used directly: every sealing or opening works
// on its own copy, so the key schedule and hash key are computed once and the
// key can be shared between threads without a lock.
struct AeadKey::Impl {
  CipherCtx prepared;
};

AeadKey::AeadKey(std::span<const std::uint8_t, 32> raw) : impl_(std::make_unique<Impl>()) {
  if (EVP_EncryptInit_ex(impl_->prepared.ctx, EVP_aes_256_gcm(), nullptr, raw.data(), nullptr) != 1) std::abort();
}

AeadKey::~AeadKey() = default;
AeadKey::AeadKey(AeadKey&&) noexcept = default;
AeadKey& AeadKey::operator=(AeadKey&&) noexcept = default;

namespace {

// A working context for one sealing or opening, keyed by the prepared copy.
bool start(const AeadKey& key, CipherCtx& work, const std::uint8_t* nonce, bool encrypt) {
  if (EVP_CIPHER_CTX_copy(work.ctx, key.impl().prepared.ctx) != 1) return false;
  return EVP_CipherInit_ex(work.ctx, nullptr, nullptr, nullptr, nonce, encrypt ? 1 : 0) == 1;
}

// Runs the cipher from `from` onto the end of `out`, growing `out` one piece at
// a time. A vector zero-fills what it grows by; done a piece at a time, that
// fill is still in the cache when the cipher overwrites it, instead of being a
// whole extra pass over a large item.
bool append_through_cipher(EVP_CIPHER_CTX* ctx, Bytes& out, std::span<const std::uint8_t> from) {
  for (std::size_t done = 0; done < from.size();) {
    std::size_t n = std::min(kPiece, from.size() - done);
    std::size_t at = out.size();
    out.resize(at + n);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out.data() + at, &written, from.data() + done, static_cast<int>(n)) != 1 ||
        written != static_cast<int>(n))
      return false;
    done += n;
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, 32> derive_sub_key(const MasterKey& master, std::string_view label) {
  Sha256 hash;
  hash.update({reinterpret_cast<const std::uint8_t*>(kDerivationPrefix.data()), kDerivationPrefix.size()});
  hash.update({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
  hash.update(master);
  return hash.finish();
}

LibraryKeys derive_library_keys(const MasterKey& master) {
  auto file = derive_sub_key(master, kFileKeyLabel);
  AeadKey file_key(file);
  OPENSSL_cleanse(file.data(), file.size());

  auto record = derive_sub_key(master, kRecordKeyLabel);
  AeadKey record_key(record);
  OPENSSL_cleanse(record.data(), record.size());

  auto database = derive_sub_key(master, kDatabaseKeyLabel);
  std::string database_key = to_hex(database);
  OPENSSL_cleanse(database.data(), database.size());

  return LibraryKeys{master, std::move(file_key), std::move(record_key), std::move(database_key)};
}

bool has_sealed_header(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kSealedHeaderSize && std::memcmp(bytes.data(), kSealedHeader, kSealedHeaderSize) == 0;
}

Result<Bytes> seal(const AeadKey& key, std::span<const std::uint8_t> plain) {
  std::uint8_t nonce[kNonceSize];
  fill_random(nonce);
  if (plain.size() > kMaxPlainSize) return fail("Couldn't encrypt.");

  Bytes item;
  item.reserve(plain.size() + kSealedOverhead);
  item.insert(item.end(), std::begin(kSealedHeader), std::end(kSealedHeader));
  item.insert(item.end(), std::begin(nonce), std::end(nonce));

  CipherCtx work;
  std::uint8_t none[16];  // GCM writes nothing at the end; a place for it all the same
  int final_len = 0;
  std::uint8_t tag[kTagSize];
  if (!start(key, work, nonce, true) || !append_through_cipher(work.ctx, item, plain) ||
      EVP_EncryptFinal_ex(work.ctx, none, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(work.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return fail("Couldn't encrypt.");
  item.insert(item.end(), std::begin(tag), std::end(tag));
  return item;
}

Status seal_in_place(const AeadKey& key, Bytes& item) {
  if (item.size() < kCipherOffset || item.size() - kCipherOffset > kMaxPlainSize) return fail("Couldn't encrypt.");
  std::uint8_t nonce[kNonceSize];
  fill_random(nonce);
  std::memcpy(item.data(), kSealedHeader, kSealedHeaderSize);
  std::memcpy(item.data() + kSealedHeaderSize, nonce, kNonceSize);
  CipherCtx work;
  if (!start(key, work, nonce, true)) return fail("Couldn't encrypt.");
  for (std::size_t at = kCipherOffset; at < item.size();) {
    std::size_t n = std::min(kPiece, item.size() - at);
    int written = 0;
    if (EVP_EncryptUpdate(work.ctx, item.data() + at, &written, item.data() + at, static_cast<int>(n)) != 1 ||
        written != static_cast<int>(n))
      return fail("Couldn't encrypt.");
    at += n;
  }
  std::uint8_t none[16];
  int final_len = 0;
  std::uint8_t tag[kTagSize];
  if (EVP_EncryptFinal_ex(work.ctx, none, &final_len) != 1 ||
      EVP_CIPHER_CTX_ctrl(work.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return fail("Couldn't encrypt.");
  item.insert(item.end(), std::begin(tag), std::end(tag));
  return ok();
}

namespace {

// The checks that come before the tag, in their order; empty when the item
// may be opened.
std::optional<std::string> refuse_before_tag(std::span<const std::uint8_t> item) {
  if (item.size() < kCipherOffset || !has_sealed_header(item)) return std::string(kDamagedItemText);
  if (item.size() < kSealedOverhead || item.size() - kSealedOverhead > kMaxPlainSize)
    return std::string(kOtherKeyItemText);
  return std::nullopt;
}

bool finish_open(EVP_CIPHER_CTX* ctx, std::uint8_t* tag) {
  std::uint8_t none[16];
  int final_len = 0;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx, none, &final_len) == 1;
}

// Opens an item inside its own buffer, which then holds the plaintext: a
// stored file read whole needs no second buffer of its size. Each piece is
// deciphered in place and moved down over the header while still in the cache.
bool open_in_place(const AeadKey& key, Bytes& item) {
  std::uint8_t nonce[kNonceSize];
  std::uint8_t tag[kTagSize];
  std::memcpy(nonce, item.data() + kSealedHeaderSize, kNonceSize);
  std::memcpy(tag, item.data() + item.size() - kTagSize, kTagSize);
  const std::size_t size = item.size() - kSealedOverhead;

  CipherCtx work;
  if (!start(key, work, nonce, false)) return false;
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(kPiece, size - done);
    std::uint8_t* piece = item.data() + kCipherOffset + done;
    int written = 0;
    if (EVP_DecryptUpdate(work.ctx, piece, &written, piece, static_cast<int>(n)) != 1 || written != static_cast<int>(n))
      return false;
    std::memmove(item.data() + done, piece, n);
    done += n;
  }
  if (!finish_open(work.ctx, tag)) return false;
  item.resize(size);
  return true;
}

}  // namespace

Result<Bytes> open_sealed(const AeadKey& key, std::span<const std::uint8_t> item) {
  if (auto refused = refuse_before_tag(item)) return fail(*refused);

  const std::uint8_t* nonce = item.data() + kSealedHeaderSize;
  auto cipher = item.subspan(kCipherOffset, item.size() - kSealedOverhead);
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, item.data() + item.size() - kTagSize, kTagSize);

  // GCM verifies only at the end of the pass, so the plaintext is built here
  // and wiped unseen when the tag does not match.
  Bytes plain;
  plain.reserve(cipher.size());
  CipherCtx work;
  if (!start(key, work, nonce, false) || !append_through_cipher(work.ctx, plain, cipher) ||
      !finish_open(work.ctx, tag)) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(kOtherKeyItemText);
  }
  return plain;
}

std::optional<std::array<std::uint8_t, 32>> sealed_plain_sha256(const AeadKey& key,
                                                                std::span<const std::uint8_t> item) {
  if (refuse_before_tag(item)) return std::nullopt;
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, item.data() + item.size() - kTagSize, kTagSize);
  auto cipher = item.subspan(kCipherOffset, item.size() - kSealedOverhead);
  CipherCtx work;
  if (!start(key, work, item.data() + kSealedHeaderSize, false)) return std::nullopt;
  Sha256 hash;
  Bytes piece(kPiece);
  for (std::size_t done = 0; done < cipher.size();) {
    std::size_t n = std::min(kPiece, cipher.size() - done);
    int written = 0;
    if (EVP_DecryptUpdate(work.ctx, piece.data(), &written, cipher.data() + done, static_cast<int>(n)) != 1 ||
        written != static_cast<int>(n))
      return std::nullopt;
    hash.update({piece.data(), n});
    done += n;
  }
  OPENSSL_cleanse(piece.data(), piece.size());
  if (!finish_open(work.ctx, tag)) return std::nullopt;
  return hash.finish();
}

Result<Bytes> open_file_bytes(const LibraryKeys& keys, Bytes content) {
  if (!has_sealed_header(content)) return content;
  // The caller gave the bytes up; on failure they are wiped, since part of
  // them may already be deciphered.
  if (refuse_before_tag(content) || !open_in_place(keys.file_key, content)) {
    OPENSSL_cleanse(content.data(), content.size());
    return fail("This file is damaged or was changed outside Tessaly.");
  }
  return content;
}

}  // namespace tessaly
