#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tessaly {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// Incremental SHA-256, for content read in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaly
