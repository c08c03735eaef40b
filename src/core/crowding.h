#pragma once
// Which connection gives way when a server that reads several requests side
// by side has every place taken and another client knocks. A client that
// asks sends its request at once and is answered, so a connection that
// stays unfinished is the one to let go: first the oldest one that has sent
// nothing at all, else the one that has sent the fewest bytes for the time
// it has been open (of two alike, the older). A new connection is read the
// moment it is taken, so one whose request is already on its way never
// counts as silent.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace tessaly {

struct ReadProgress {
  std::chrono::steady_clock::time_point accepted;
  std::size_t bytes = 0;  // received so far
};

// The index of the connection to close, or none when there is none to read.
std::optional<std::size_t> connection_to_drop(std::span<const ReadProgress> reading,
                                              std::chrono::steady_clock::time_point now);

}  // namespace tessaly
