/*
 * Implements socket calls bound by a deadline. Each send or receive is first tried without
 * blocking, and only on EAGAIN does wait_ready poll the socket together with the optional stop
 * descriptor, in slices of at most a minute from remaining_ms. read_line and read_to_end are built
 * on receive_some, which reports the peer's close as done with nothing received and a reset as
 * closed.
 */
#include "core/deadline_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <span>

namespace tessaly::deadline_io {

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Example: a deadline 90 s away gives 60000, so wait_ready polls again after that minute; a
  // deadline already past gives 0, a poll that returns at once.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

IoEnd wait_ready(int fd, short events, Clock::time_point deadline, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int left = remaining_ms(deadline);
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoEnd::failed;
    }
    // The stop is checked before readiness, so a stop wins when both are ready in the same poll.
    if (stop_fd >= 0 && fds[1].revents) return IoEnd::stopped;
    if (fd >= 0 && fds[0].revents) return IoEnd::done;
    // A poll that saw nothing, or woke early, loops while time is left; a one-minute slice of a
    // longer deadline ends here and polls again.
    if (left == 0 || Clock::now() >= deadline) return IoEnd::timed_out;
  }
}

IoEnd send_all(int fd, std::string_view bytes, Clock::time_point deadline, int stop_fd) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the call fails with EPIPE instead,
    // which is read as closed.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return IoEnd::closed;
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return IoEnd::closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoEnd::failed;
    if (auto end = wait_ready(fd, POLLOUT, deadline, stop_fd); end != IoEnd::done) return end;
  }
  return IoEnd::done;
}

namespace {

// Some bytes into buffer, waiting for them until the deadline: done with
// *got > 0, done with *got == 0 when the peer closed its end, closed when it
// reset the connection, else why not.
IoEnd receive_some(int fd, std::span<char> buffer, Clock::time_point deadline, int stop_fd, std::size_t* got) {
  *got = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return IoEnd::done;
    }
    if (errno == EINTR) continue;
    // A reset is a close too: the peer refused or gave up before reading.
    if (errno == ECONNRESET) return IoEnd::closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return IoEnd::failed;
    if (auto end = wait_ready(fd, POLLIN, deadline, stop_fd); end != IoEnd::done) return end;
  }
}

}  // namespace

LineRead read_line(int fd, std::size_t max_bytes, Clock::time_point deadline, int stop_fd) {
  LineRead out{IoEnd::done, {}};
  char buffer[8192];
  for (;;) {
    std::size_t n = 0;
    out.end = receive_some(fd, buffer, deadline, stop_fd, &n);
    if (out.end != IoEnd::done) return out;
    if (n == 0) {
      out.end = IoEnd::closed;
      return out;
    }
    const std::string_view chunk(buffer, n);
    const auto end = chunk.find('\n');
    // Only the part before a line feed is kept; whatever this chunk holds after it is dropped with
    // the buffer.
    out.line.append(chunk.substr(0, end));
    // The limit is checked after appending, so on too_long the line may run up to one chunk past
    // max_bytes.
    if (out.line.size() > max_bytes) {
      out.end = IoEnd::too_long;
      return out;
    }
    if (end != std::string_view::npos) return out;
  }
}

StreamRead read_to_end(int fd, Clock::time_point deadline, int stop_fd) {
  StreamRead out{IoEnd::done, {}};
  char buffer[1 << 16];
  for (;;) {
    std::size_t n = 0;
    out.end = receive_some(fd, buffer, deadline, stop_fd, &n);
    // A zero-byte receive is the peer's close, which for this call means done with everything
    // gathered.
    if (out.end != IoEnd::done || n == 0) return out;
    out.bytes.append(buffer, n);
  }
}

}  // namespace tessaly::deadline_io
