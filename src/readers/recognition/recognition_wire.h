#pragma once
// What the application, the starter, the recognition server and its
// children say to each other (recognition_server.h tells who they are).
// Not for use beyond recognition_server.cpp and recognition_link.cpp.
//
// Application -> starter, on the starter's socket (sequenced packets): a
// StartRequest with the server's end of a new control socket attached. The
// starter answers a StartReply with a descriptor of the new server's
// process (pidfd) attached, or with pid 0 when it could not fork one.
//
// Application -> server, on the control socket (sequenced packets): a
// CallRequest with the child's end of a new call socket (a stream)
// attached. On the call socket the server writes kTaken once it has the
// call, then forks the child; the application sends the image up to the end
// of the stream; one answer frame comes back, then the end of the stream.
// The frame is the child's, or the server's when the child ended without
// one: [kind][error code][text length, 4 bytes little-endian][text].
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly::recognition_detail {

struct StartRequest {
  std::int64_t idle_ms = 0;
};

struct StartReply {
  std::int32_t pid = 0;
};

struct CallRequest {
  std::int64_t deadline_ms = 0;
  // How long past the deadline the server lets the child run before it
  // ends it.
  std::int64_t grace_ms = 0;
};

inline constexpr char kTaken = 'T';

enum class AnswerKind : std::uint8_t {
  error = 0,
  text = 1,
  // The child was found stopped (by a debugger, a frozen group, a signal)
  // when its time was over, and was ended: nothing is known of the page.
  stopped = 2,
};

inline constexpr std::size_t kFrameHeader = 6;

std::string answer_frame(AnswerKind kind, ErrorCode code, std::string_view text);
std::string answer_frame(const Result<std::string>& answer);

struct Frame {
  AnswerKind kind = AnswerKind::error;
  ErrorCode code = ErrorCode::other;
  std::string text;
};

// The first whole frame at the start of bytes; none when the bytes end
// before it does or its header is not one.
std::optional<Frame> read_frame(std::string_view bytes);

// One packet with a descriptor attached, without waiting: 0, or the errno.
int send_with_fd(int socket, const void* data, std::size_t size, int fd);

// One packet of exactly `size` bytes and the descriptor attached to it, if
// any, without waiting: 0, EAGAIN, or another errno; EPIPE when the peer
// has closed (or sent a packet of another size).
int receive_with_fd(int socket, void* data, std::size_t size, int* fd);

// The starter's life, in the process just forked from the application, with
// its end of the starter's socket (recognition_server.cpp).
[[noreturn]] void run_starter(int socket, pid_t application);

}  // namespace tessaly::recognition_detail
