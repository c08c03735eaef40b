/*
 * Picks the connection to drop in a single pass over the reading list. The oldest connection that
 * has sent nothing wins outright. Otherwise the pick is the one with the lowest bytes over age,
 * found by comparing cross products in 128-bit integers so nothing divides or overflows.
 */
#include "core/crowding.h"

#include <algorithm>
#include <cstdint>

namespace tessaly {

std::optional<std::size_t> connection_to_drop(std::span<const ReadProgress> reading,
                                              std::chrono::steady_clock::time_point now) {
  std::optional<std::size_t> silent;
  std::optional<std::size_t> slowest;
  auto age = [&](const ReadProgress& p) {
    // At least a microsecond, so that rates compare without dividing.
    return std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(now - p.accepted).count());
  };
  for (std::size_t i = 0; i < reading.size(); ++i) {
    const auto& p = reading[i];
    if (p.bytes == 0) {
      // Among silent connections the earliest accepted is kept. At the end any silent one is
      // chosen ahead of every slow one.
      if (!silent || p.accepted < reading[*silent].accepted) silent = i;
      continue;
    }
    if (!slowest) {
      slowest = i;
      continue;
    }
    const auto& s = reading[*slowest];
    // bytes / age, compared as cross products.
    const auto mine = static_cast<unsigned __int128>(p.bytes) * static_cast<std::uint64_t>(age(s));
    const auto theirs = static_cast<unsigned __int128>(s.bytes) * static_cast<std::uint64_t>(age(p));
    if (mine < theirs || (mine == theirs && p.accepted < s.accepted)) slowest = i;
  }
  return silent ? silent : slowest;
}

}  // namespace tessaly
