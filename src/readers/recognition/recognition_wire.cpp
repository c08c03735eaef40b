/*
 * Encodes recognition answers as byte frames and decodes them, and passes fixed-size requests that
 * carry at most one descriptor over Unix sockets. A frame is a kind byte, an error-code byte, a
 * four-byte little-endian length, then the text; read_frame refuses any frame whose kind, code or
 * length is out of range. Neither socket helper ever blocks: each returns 0 or an errno value,
 * with EAGAIN when nothing can move now, so a caller woken by poll can loop until EAGAIN.
 */
#include "readers/recognition/recognition_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tessaly::recognition_detail {

std::string answer_frame(AnswerKind kind, ErrorCode code, std::string_view text) {
  std::string out;
  out.reserve(kFrameHeader + text.size());
  out += static_cast<char>(kind);
  out += static_cast<char>(code);
  const auto length = static_cast<std::uint32_t>(text.size());
  // Low byte first: a text of 300 bytes (0x12C) gives the length bytes 0x2c, 0x01, 0x00, 0x00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>(length >> (8 * i) & 0xff);
  out += text;
  return out;
}

std::string answer_frame(const Result<std::string>& answer) {
  // A success travels as kind text with the code byte set to other.
  if (answer) return answer_frame(AnswerKind::text, ErrorCode::other, *answer);
  return answer_frame(AnswerKind::error, answer.error().code, answer.error().text);
}

std::optional<Frame> read_frame(std::string_view bytes) {
  if (bytes.size() < kFrameHeader) return std::nullopt;
  const auto kind = static_cast<std::uint8_t>(bytes[0]);
  const auto code = static_cast<std::uint8_t>(bytes[1]);
  if (kind > static_cast<std::uint8_t>(AnswerKind::stopped)) return std::nullopt;
  static_assert(static_cast<int>(ErrorCode::last) <= 0xff, "an answer carries its error code in one byte");
  if (code > static_cast<std::uint8_t>(ErrorCode::last)) return std::nullopt;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= std::uint32_t(static_cast<std::uint8_t>(bytes[2 + i])) << (8 * i);
  // A length larger than the bytes that arrived means a cut frame, which is refused; bytes past
  // the stated length are ignored.
  if (bytes.size() - kFrameHeader < length) return std::nullopt;
  return Frame{static_cast<AnswerKind>(kind), static_cast<ErrorCode>(code),
               std::string(bytes.substr(kFrameHeader, length))};
}

int send_with_fd(int socket, const void* data, std::size_t size, int fd) {
  iovec part{const_cast<void*>(data), size};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (fd >= 0) {
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  for (;;) {
    if (::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
    // EINTR is retried, and EWOULDBLOCK is reported as EAGAIN so callers test one value.
    if (errno != EINTR) return errno == EWOULDBLOCK ? EAGAIN : errno;
  }
}

int receive_with_fd(int socket, void* data, std::size_t size, int* fd) {
  *fd = -1;
  iovec part{data, size};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof space;
  ssize_t n;
  do n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EWOULDBLOCK ? EAGAIN : errno;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // Every descriptor that came is taken, the first kept: none is left open.
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (*fd < 0) {
        *fd = received;
      } else {
        ::close(received);
      }
    }
  }
  // A zero-byte read (the peer closed its end), a message of another size or a truncated one all
  // read as EPIPE, and any descriptor it carried is closed first.
  if (n == 0 || static_cast<std::size_t>(n) != size || (message.msg_flags & MSG_TRUNC)) {
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
    return EPIPE;
  }
  return 0;
}

}  // namespace tessaly::recognition_detail
