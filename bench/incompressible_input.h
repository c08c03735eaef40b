#pragma once
// The large input of the memory benchmarks: content that does not compress
// and costs little to make, written in pieces so that making it never holds
// the whole in memory.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/files.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace tessaly::bench {

// Writes size bytes (a whole number of 16 MiB pieces) to path; gives the
// XOR of the content's 32-bit words, which a reader can check its bytes by.
inline Result<std::uint32_t> write_incompressible(const std::filesystem::path& path, std::size_t size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  std::vector<std::uint64_t> piece((16u << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  std::uint32_t check = 0;
  for (std::size_t done = 0; done < size; done += piece.size() * sizeof(std::uint64_t)) {
    for (auto& word : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
      check ^= static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(x >> 32);
    }
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size() * sizeof(std::uint64_t));
    if (auto written = write_all(fd.get(), bytes); !written) return fail(written.error());
  }
  return check;
}

}  // namespace tessaly::bench
