#pragma once
// The keys of one library, all derived from its 32-byte master key, and the
// sealed item: the one byte format of everything the library encrypts.
//
//   offset 0  "TSLY"            magic
//   offset 4  01 00             version 1, little-endian
//   offset 6  12 bytes          nonce, fresh for every sealing
//   offset 18 n bytes           AES-256-GCM ciphertext
//   offset 18+n 16 bytes        tag (no additional data: header is not covered)
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace tessaly {

using MasterKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kSealedHeaderSize = 6;
inline constexpr std::size_t kSealedOverhead = 34;
// What a sealed item holds before its ciphertext (header and nonce), and after it (the tag).
inline constexpr std::size_t kSealedPrefixSize = 18;
inline constexpr std::size_t kSealedTagSize = kSealedOverhead - kSealedPrefixSize;

// An AES-256-GCM key whose cipher context is prepared once and reused.
// Safe to use from several threads at once.
class AeadKey {
 public:
  explicit AeadKey(std::span<const std::uint8_t, 32> raw);
  ~AeadKey();
  AeadKey(AeadKey&&) noexcept;
  AeadKey& operator=(AeadKey&&) noexcept;
  AeadKey(const AeadKey&) = delete;
  AeadKey& operator=(const AeadKey&) = delete;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct LibraryKeys {
  MasterKey master;
  AeadKey file_key;
  AeadKey record_key;
  std::string database_key;  // 64 lower-case hexadecimal characters
};

// SHA-256 of prefix || label || master key.
std::array<std::uint8_t, 32> derive_sub_key(const MasterKey& master, std::string_view label);

LibraryKeys derive_library_keys(const MasterKey& master);

// Errors: "Couldn't encrypt."
Result<Bytes> seal(const AeadKey& key, std::span<const std::uint8_t> plain);

// Seals where the bytes lie: item holds kSealedPrefixSize bytes of room and
// then the plain bytes, and becomes the sealed item. With kSealedTagSize
// bytes of capacity to spare, a large file is never held twice.
// Error: "Couldn't encrypt."
Status seal_in_place(const AeadKey& key, Bytes& item);

inline constexpr std::string_view kDamagedItemText = "This item is damaged.";
inline constexpr std::string_view kOtherKeyItemText = "This item is damaged or was locked with another key.";

// Errors: kDamagedItemText / kOtherKeyItemText.
Result<Bytes> open_sealed(const AeadKey& key, std::span<const std::uint8_t> item);

// A stored file: opened when it carries the sealed header, else returned as it
// is (a file from before files were sealed).
// Error: "This file is damaged or was changed outside Tessaly."
Result<Bytes> open_file_bytes(const LibraryKeys& keys, Bytes content);

// The SHA-256 of a sealed item's plain bytes, deciphered a piece at a time
// and never kept whole; the item is left as it is. nullopt when it does not
// open with key.
std::optional<std::array<std::uint8_t, 32>> sealed_plain_sha256(const AeadKey& key, std::span<const std::uint8_t> item);

// True when the bytes begin with "TSLY" and version 1.
bool has_sealed_header(std::span<const std::uint8_t> bytes);

}  // namespace tessaly
