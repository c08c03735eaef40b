#pragma once
// Blocking socket I/O under one deadline for a whole exchange, however the
// bytes trickle in. The descriptor may be non-blocking: every wait is a poll.
// A stop descriptor (an eventfd, say), when given, ends any wait at once as
// soon as it becomes readable.
//
// Threads: a thread that serves one connection and cannot be started drops
// that connection, and the server goes on; a thread the application cannot
// run without ends the process with a line on standard error
// (exit_thread_not_started in core/process.h).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::deadline_io {

using Clock = std::chrono::steady_clock;

enum class IoEnd {
  done,
  timed_out,
  closed,    // the peer closed (or reset) the connection
  failed,    // the system refused the call
  stopped,   // the stop descriptor became readable
  too_long,  // read_line: more than max_bytes before the line feed
};

// Milliseconds left until deadline for one poll, none below zero and at most
// a minute, so a far deadline is waited for in steps.
int remaining_ms(Clock::time_point deadline);

// Until fd is ready for events (done), the deadline passes, or stop_fd is
// readable. A negative fd only waits: for the deadline or the stop.
IoEnd wait_ready(int fd, short events, Clock::time_point deadline, int stop_fd = -1);

// Every byte, or why not.
IoEnd send_all(int fd, std::string_view bytes, Clock::time_point deadline, int stop_fd = -1);

struct LineRead {
  IoEnd end;
  // The bytes before the first line feed (the line feed is not kept); on
  // closed, what came before the end of the stream.
  std::string line;
};

// One line: done when its line feed came, closed when the stream ended first.
LineRead read_line(int fd, std::size_t max_bytes, Clock::time_point deadline, int stop_fd = -1);

struct StreamRead {
  // done when the peer closed its end after its last byte.
  IoEnd end;
  std::string bytes;
};

// Every byte up to the end of the stream, or why not (with what came first).
StreamRead read_to_end(int fd, Clock::time_point deadline, int stop_fd = -1);

}  // namespace tessaly::deadline_io
