#include "readers/recognition/recognition_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/deadline_io.h"
#include "core/unique_fd.h"
#include "readers/recognition/engine_threads.h"
#include "readers/recognition/image_decode.h"
#include "readers/recognition/recognition_engine.h"
#include "readers/recognition/text_recognition.h"

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;
using recognition_detail::EnginePtr;

// A call reaches the server as one message on the control socket: the
// deadline in milliseconds, with the child's end of a socket pair for the
// call attached. On that socket the image's bytes go to the child up to the
// end of the stream, and the answer comes back up to the end of the stream:
// a byte that is 1 for text and 0 for an error, a byte with the error's
// code, then the text or the error's text.
constexpr std::size_t kAnswerHeader = 2;

// How long past the deadline a child may take before its caller stops
// waiting; the engine checks its deadline only between words, and the child
// is ended by an alarm soon after.
constexpr std::chrono::seconds kDeadlineGrace{10};

struct Link {
  std::mutex send_mutex;
  int control = -1;
  pid_t pid = 0;
  std::atomic<bool> running = false;
};

Link& link() {
  static auto* l = new Link;  // used until the very end of the process
  return *l;
}

// ---- the server's side (one thread, never returns) ----------------------------

// The answer to a call; the caller that has gone by then gets none.
void write_answer(int fd, const Result<std::string>& answer) {
  std::string out;
  out += answer ? '\1' : '\0';
  out += static_cast<char>(answer ? ErrorCode::other : answer.error().code);
  out += answer ? *answer : answer.error().text;
  (void)deadline_io::send_all(fd, out, Clock::now() + kDeadlineGrace);
}

[[noreturn]] void answer_call(int fd, recognition_detail::Engine& engine, std::chrono::milliseconds deadline) {
  // The server's end is the child's end: a child outlives neither.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A page the engine does not give up at its deadline is ended here.
  alarm(static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(deadline + kDeadlineGrace / 2).count()));
  const std::string image = deadline_io::read_to_end(fd, Clock::now() + deadline + kDeadlineGrace).bytes;
  Result<std::string> answer = fail(std::string(kRecognitionFailedText));
  try {
    answer = recognition_detail::recognize_with(
        engine, std::span(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()), deadline);
  } catch (const std::bad_alloc&) {
    answer = fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  } catch (const std::length_error&) {
    answer = fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  }
  write_answer(fd, answer);
  _exit(0);
}

struct Request {
  UniqueFd call;
  std::chrono::milliseconds deadline{0};
};

// The next request; none when the application's end has closed the socket.
bool receive(int control, Request& request) {
  std::int64_t deadline_ms = 0;
  iovec data{&deadline_ms, sizeof deadline_ms};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))];
  for (;;) {
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    const ssize_t n = ::recvmsg(control, &message, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    request.call.reset();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
        request.call = UniqueFd(fd);
      }
    }
    request.deadline = std::chrono::milliseconds(std::max<std::int64_t>(1, deadline_ms));
    return true;
  }
}

[[noreturn]] void serve(int control, pid_t application, std::chrono::milliseconds idle_time) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != application) _exit(0);
  prctl(PR_SET_NAME, "recognition");
  // Children are never waited for: each answers on its own socket.
  signal(SIGCHLD, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  // The application's standard input and output may be its protocol with a
  // peer (tessaly-headless); the server must neither read nor hold them.
  if (int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC); null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
  // One call a process: the engine's own OpenMP teams would only fight the
  // other children for the cores, and a server with no threads forks safely.
  recognition_detail::run_parallel_regions_inline();

  EnginePtr engine;
  Clock::time_point last_call = Clock::now();
  for (;;) {
    int timeout = -1;
    if (engine) {
      timeout = static_cast<int>(std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(last_call + idle_time - Clock::now()).count()));
    }
    pollfd wait{control, POLLIN, 0};
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) _exit(1);
    if (ready == 0) {
      // Idle: the models go, and the memory they held goes back to the system.
      engine.reset();
      malloc_trim(0);
      continue;
    }
    Request request;
    if (!receive(control, request)) _exit(0);
    if (request.call.get() < 0) continue;
    last_call = Clock::now();
    if (!engine) {
      auto made = recognition_detail::make_engine();
      if (!made) {
        write_answer(request.call.get(), fail(made.error()));
        continue;
      }
      engine = std::move(*made);
    }
    const pid_t child = fork();
    if (child == 0) {
      ::close(control);
      answer_call(request.call.get(), *engine, request.deadline);
    }
    if (child < 0) write_answer(request.call.get(), fail(std::string(kRecognitionFailedText)));
  }
}

// ---- the application's side ---------------------------------------------------

Result<std::string> decode_answer(std::string_view answer) {
  if (answer[0] == '\1') return std::string(answer.substr(kAnswerHeader));
  const auto code = static_cast<unsigned char>(answer[1]);
  static_assert(static_cast<int>(ErrorCode::last) <= 0xff, "an answer carries its error code in one byte");
  if (code > static_cast<unsigned char>(ErrorCode::last)) return fail(std::string(kRecognitionFailedText));
  return fail(static_cast<ErrorCode>(code), std::string(answer.substr(kAnswerHeader)));
}

}  // namespace

Status start_recognition_server() {
  auto& l = link();
  if (l.running) return ok();
  // After a restart (the process replaced by itself) the server of the
  // image before has ended, and only this process can reap it.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(fmt::format("The recognition server could not start: {}", std::strerror(errno)));
  }
  const pid_t application = getpid();
  const auto idle_time = recognition_detail::engine_idle_time();
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    return fail(fmt::format("The recognition server could not start: {}", std::strerror(error)));
  }
  if (pid == 0) {
    ::close(ends[0]);
    serve(ends[1], application, idle_time);
  }
  ::close(ends[1]);
  l.control = ends[0];
  l.pid = pid;
  l.running = true;
  return ok();
}

bool recognition_server_running() { return link().running; }

pid_t recognition_server_pid() { return link().running ? link().pid : 0; }

Result<std::string> recognize_in_server(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline) {
  auto& l = link();
  const auto started = Clock::now();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail(std::string(kRecognitionFailedText));
  }
  UniqueFd mine(ends[0]), theirs(ends[1]);
  {
    std::int64_t deadline_ms = deadline.count();
    iovec data{&deadline_ms, sizeof deadline_ms};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = theirs.get();
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    std::lock_guard lock(l.send_mutex);
    ssize_t sent;
    do sent = ::sendmsg(l.control, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) {
      // The server is gone (ended from outside, say); the caller reads in
      // its own process from now on.
      l.running = false;
      return fail(std::string(kRecognitionFailedText));
    }
  }
  theirs.reset();

  const auto until = started + deadline + kDeadlineGrace;
  using deadline_io::IoEnd;
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  // A child that ended early stops reading; what it answered is read below.
  (void)deadline_io::send_all(mine.get(), bytes, until);
  ::shutdown(mine.get(), SHUT_WR);

  const auto answer = deadline_io::read_to_end(mine.get(), until);
  if (answer.end == IoEnd::timed_out) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  if (answer.bytes.size() >= kAnswerHeader) return decode_answer(answer.bytes);
  // No answer: the child died, by its alarm past the deadline or by a fault.
  if (Clock::now() - started >= deadline) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  return fail(std::string(kRecognitionFailedText));
}

}  // namespace tessaly
