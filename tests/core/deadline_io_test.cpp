/*
 * Tests the deadline-bounded line reader and full writer over a connected non-blocking Unix socket
 * pair, with an eventfd as the stop signal. Each case first sets up the peer's side (bytes
 * written, end closed, stop raised) and only then calls read_line or send_all, so the result
 * depends only on the state left behind. A third test checks how remaining_ms turns a deadline
 * into a wait of at most one minute.
 */
#include "core/deadline_io.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/unique_fd.h"

namespace tessaly {
namespace {

using deadline_io::Clock;
using deadline_io::IoEnd;
using namespace std::chrono_literals;

// near is the end under test and far plays the peer; resetting far is how a case closes the peer.
struct Pair {
  UniqueFd near;
  UniqueFd far;
};

// EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
// void.
Pair socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void put(int fd, std::string_view bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

// What the peer did before the line was read, and what reading it gives.
TEST(DeadlineIo, ReadLineEndsAsThePeerLeftIt) {
  struct Case {
    const char* name;
    std::string sent;
    bool close_after;
    bool stop;
    IoEnd end;
    std::string line;
  };
  // read_line is given a limit of 10 below: eleven bytes with no line feed give too_long, while
  // ten bytes and a line feed give done, so the line feed is not counted against the limit.
  const Case cases[] = {
      {"line feed ends the line, the rest stays", "ask\nmore", false, false, IoEnd::done, "ask"},
      {"end of stream before a line feed", "half", true, false, IoEnd::closed, "half"},
      {"nothing, then the end", "", true, false, IoEnd::closed, ""},
      {"one byte past the limit", "12345678901", false, false, IoEnd::too_long, ""},
      {"exactly the limit", "1234567890\n", false, false, IoEnd::done, "1234567890"},
      {"silence until the deadline", "par", false, false, IoEnd::timed_out, "par"},
      {"stopped while waiting", "", false, true, IoEnd::stopped, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [near, far] = socket_pair();
    // The eventfd starts at zero, so it is not readable, and does not stop the read, unless the
    // case writes 1 to it.
    UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!c.sent.empty()) put(far.get(), c.sent);
    // Closing the peer after writing makes the reader get the sent bytes first and then end of
    // stream.
    if (c.close_after) far.reset();
    if (c.stop) {
      const std::uint64_t one = 1;
      ASSERT_EQ(::write(stop.get(), &one, sizeof one), ssize_t(sizeof one));
    }
    // The stop case waits on a far deadline: only the stop can end it.
    const auto deadline = Clock::now() + (c.stop ? 1h : 50ms);
    auto read = deadline_io::read_line(near.get(), 10, deadline, stop.get());
    EXPECT_EQ(read.end, c.end);
    // The partial line is left unchecked when the line is too long.
    if (c.end != IoEnd::too_long) {
      EXPECT_EQ(read.line, c.line);
    }
  }
}

TEST(DeadlineIo, SendAllDeliversEverythingOrSaysWhyNot) {
  {
    SCOPED_TRACE("delivered whole");
    auto [near, far] = socket_pair();
    EXPECT_EQ(deadline_io::send_all(near.get(), "reply\n", Clock::now() + 1s), IoEnd::done);
    // No stop descriptor is passed here, so only the deadline bounds this read.
    EXPECT_EQ(deadline_io::read_line(far.get(), 100, Clock::now() + 1s).line, "reply");
  }
  // 8 << 20 is 8 MiB, so the writer must wait for a reader that never comes.
  const std::string big(8 << 20, 'x');  // more than a socket buffer holds
  {
    SCOPED_TRACE("a peer that never reads");
    auto [near, far] = socket_pair();
    EXPECT_EQ(deadline_io::send_all(near.get(), big, Clock::now() + 50ms), IoEnd::timed_out);
  }
  {
    SCOPED_TRACE("a peer that is gone");
    auto [near, far] = socket_pair();
    far.reset();
    EXPECT_EQ(deadline_io::send_all(near.get(), "reply\n", Clock::now() + 1s), IoEnd::closed);
  }
  {
    SCOPED_TRACE("stopped while the peer does not read");
    auto [near, far] = socket_pair();
    // Created with the value 1, the eventfd is already signalled, and with a deadline an hour away
    // only the stop can end the send.
    UniqueFd stop(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK));
    EXPECT_EQ(deadline_io::send_all(near.get(), big, Clock::now() + 1h, stop.get()), IoEnd::stopped);
  }
}

// A past deadline gives 0, the furthest deadline is capped at 60,000 ms, and a deadline 2 s ahead
// gives at most 2,000.
TEST(DeadlineIo, WaitsAreCutIntoMinutes) {
  EXPECT_EQ(deadline_io::remaining_ms(Clock::now() - 1s), 0);
  EXPECT_EQ(deadline_io::remaining_ms(Clock::time_point::max()), 60'000);
  EXPECT_LE(deadline_io::remaining_ms(Clock::now() + 2s), 2000);
}

}  // namespace
}  // namespace tessaly
