// The processes outside the application: the starter, the recognition
// server and its children (recognition_server.h). Each has one thread.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/deadline_io.h"
#include "core/unique_fd.h"
#include "readers/recognition/engine_threads.h"
#include "readers/recognition/image_decode.h"
#include "readers/recognition/recognition_engine.h"
#include "readers/recognition/recognition_wire.h"
#include "readers/recognition/text_recognition.h"

namespace tessaly::recognition_detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The application's standard input and output may be its protocol with a
// peer (tessaly-headless); none of these processes may read or hold them.
void leave_standard_streams() {
  if (int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC); null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    ::close(null_fd);
  }
}

// A frame that nobody may be reading any more: one try, no wait.
void put_frame(int fd, const std::string& frame) {
  (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- a child: one page --------------------------------------------------------

[[noreturn]] void answer_call(int fd, pid_t server, Engine& engine, milliseconds deadline, milliseconds grace) {
  // The server's end is the child's end: a child outlives neither.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != server) _exit(1);
  const auto image = deadline_io::read_to_end(fd, Clock::now() + deadline + grace);
  if (image.end != deadline_io::IoEnd::done) _exit(1);
  Result<std::string> answer = fail(std::string(kRecognitionFailedText));
  try {
    answer = recognize_with(
        engine, std::span(reinterpret_cast<const std::uint8_t*>(image.bytes.data()), image.bytes.size()), deadline);
  } catch (const std::bad_alloc&) {
    answer = fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  } catch (const std::length_error&) {
    answer = fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  }
  // Exit status 0 says the answer went out; the server answers for any other end.
  if (deadline_io::send_all(fd, answer_frame(answer), Clock::now() + grace) != deadline_io::IoEnd::done) _exit(1);
  _exit(0);
}

// ---- the server ------------------------------------------------------------------

struct Child {
  pid_t pid = 0;
  // The server's own copy of the call socket, for an answer when the child
  // ends without one; the stream ends for the caller once both are closed.
  UniqueFd call;
  Clock::time_point end_at;
  bool stopped = false;
  bool ended = false;
  bool ended_stopped = false;
};

class Server {
 public:
  Server(int control, milliseconds idle_time) : control_(control), idle_time_(idle_time) {}

  [[noreturn]] void run() {
    // Children are waited for here, their stops and ends read from a signalfd.
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_signal, &mask_before_);
    signals_ = UniqueFd(signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals_.get() < 0) _exit(1);
    // One call a process: the engine's own OpenMP teams would only fight the
    // other children for the cores, and a server with no threads forks safely.
    run_parallel_regions_inline();
    for (;;) {
      pollfd waits[2] = {{control_, POLLIN, 0}, {signals_.get(), POLLIN, 0}};
      const int ready = ::poll(waits, 2, timeout_ms());
      if (ready < 0 && errno != EINTR) _exit(1);
      reap();
      end_late_children();
      if (engine_ && Clock::now() >= last_call_ + idle_time_) {
        // Idle: the models go, and the memory they held goes back to the system.
        engine_.reset();
        malloc_trim(0);
      }
      if (ready > 0 && waits[0].revents) take_calls();
    }
  }

 private:
  int timeout_ms() const {
    auto next = Clock::time_point::max();
    if (engine_) next = last_call_ + idle_time_;
    for (const auto& c : children_)
      if (!c.ended) next = std::min(next, c.end_at);
    if (next == Clock::time_point::max()) return -1;
    return deadline_io::remaining_ms(next + milliseconds(1));
  }

  void reap() {
    signalfd_siginfo info;
    while (::read(signals_.get(), &info, sizeof info) == sizeof info) {
    }
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0) {
      auto child = std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.pid == pid; });
      if (child == children_.end()) continue;
      if (WIFSTOPPED(status)) {
        child->stopped = true;
      } else if (WIFCONTINUED(status)) {
        child->stopped = false;
      } else {
        answer_for(*child, status);
        children_.erase(child);
      }
    }
  }

  // The answer of a child that ended without one.
  static void answer_for(const Child& child, int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (!child.ended) {
      put_frame(child.call.get(), answer_frame(AnswerKind::error, ErrorCode::other, kRecognitionFailedText));
    } else if (child.ended_stopped) {
      put_frame(child.call.get(), answer_frame(AnswerKind::stopped, ErrorCode::other, ""));
    } else {
      put_frame(child.call.get(), answer_frame(AnswerKind::error, ErrorCode::too_large, kImageTooLargeText));
    }
  }

  // A child past its time is ended whatever it is doing: SIGKILL ends a
  // stopped process too. It is reaped when its end is reported.
  void end_late_children() {
    const auto now = Clock::now();
    for (auto& c : children_) {
      if (c.ended || now < c.end_at) continue;
      c.ended = true;
      c.ended_stopped = c.stopped;
      ::kill(c.pid, SIGKILL);
    }
  }

  void take_calls() {
    for (;;) {
      CallRequest request;
      int fd = -1;
      const int error = receive_with_fd(control_, &request, sizeof request, &fd);
      if (error == EAGAIN) return;
      // The application closed its end: it has ended, or ended this server.
      if (error != 0) _exit(0);
      if (fd < 0) continue;
      take(UniqueFd(fd), request);
    }
  }

  void take(UniqueFd call, const CallRequest& request) {
    if (::send(call.get(), &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) return;  // the caller is gone
    last_call_ = Clock::now();
    if (!engine_) {
      auto made = make_engine();
      if (!made) {
        put_frame(call.get(), answer_frame(Result<std::string>(fail(made.error()))));
        return;
      }
      engine_ = std::move(*made);
    }
    const milliseconds deadline(std::max<std::int64_t>(1, request.deadline_ms));
    const milliseconds grace(std::max<std::int64_t>(0, request.grace_ms));
    const pid_t server = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(control_);
      signals_.reset();
      for (const auto& c : children_) ::close(c.call.get());
      sigprocmask(SIG_SETMASK, &mask_before_, nullptr);
      answer_call(call.get(), server, *engine_, deadline, grace);
    }
    if (pid < 0) {
      put_frame(call.get(), answer_frame(AnswerKind::error, ErrorCode::other, kRecognitionFailedText));
      return;
    }
    children_.push_back(Child{pid, std::move(call), Clock::now() + deadline + grace});
  }

  int control_;
  milliseconds idle_time_;
  UniqueFd signals_;
  sigset_t mask_before_{};
  EnginePtr engine_;
  Clock::time_point last_call_ = Clock::now();
  std::vector<Child> children_;
};

[[noreturn]] void run_server(int control, pid_t starter, milliseconds idle_time) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != starter) _exit(0);
  prctl(PR_SET_NAME, "recognition");
  Server(control, idle_time).run();
}

}  // namespace

// ---- the starter -------------------------------------------------------------------

namespace {

// The starter's children now: its servers, and the children of servers
// that were ended, which came to it.
std::vector<pid_t> own_children() {
  const std::string self = std::to_string(getpid());
  std::vector<pid_t> out;
  if (FILE* in = std::fopen(("/proc/" + self + "/task/" + self + "/children").c_str(), "re")) {
    for (int pid; std::fscanf(in, "%d", &pid) == 1;) out.push_back(pid);
    std::fclose(in);
  }
  return out;
}

}  // namespace

void run_starter(int socket, pid_t application) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != application) _exit(0);
  prctl(PR_SET_NAME, "recognition-up");
  signal(SIGPIPE, SIG_IGN);
  leave_standard_streams();
  // The children of a server that was ended come here. Each is ended by the
  // server's end (its parent-death signal) unless it was stopped before it
  // could ask for that, in the moment after its fork; such a one is ended
  // here. Processes are reaped here only, so none that is listed as a child
  // can be another process that took its number.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t child_signal, mask_before;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigprocmask(SIG_BLOCK, &child_signal, &mask_before);
  UniqueFd signals(signalfd(-1, &child_signal, SFD_CLOEXEC | SFD_NONBLOCK));
  if (signals.get() < 0) _exit(1);
  const pid_t starter = getpid();
  std::vector<pid_t> servers;
  for (;;) {
    pollfd waits[2] = {{socket, POLLIN, 0}, {signals.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    if (waits[1].revents) {
      signalfd_siginfo info;
      while (::read(signals.get(), &info, sizeof info) == sizeof info) {
      }
      bool server_ended = false;
      for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) > 0;) {
        if (std::erase(servers, pid) > 0) server_ended = true;
      }
      if (server_ended) {
        for (pid_t pid : own_children())
          if (std::find(servers.begin(), servers.end(), pid) == servers.end()) ::kill(pid, SIGKILL);
      }
    }
    if (!waits[0].revents) continue;
    StartRequest request;
    int fd = -1;
    const int error = receive_with_fd(socket, &request, sizeof request, &fd);
    if (error == EAGAIN) continue;
    if (error != 0) _exit(0);  // the application has ended
    if (fd < 0) continue;
    const pid_t pid = fork();
    if (pid == 0) {
      ::close(socket);
      signals.reset();
      sigprocmask(SIG_SETMASK, &mask_before, nullptr);
      run_server(fd, starter, milliseconds(std::max<std::int64_t>(0, request.idle_ms)));
    }
    ::close(fd);
    if (pid > 0) servers.push_back(pid);
    UniqueFd process(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
    StartReply reply{process.get() >= 0 ? pid : 0};
    (void)send_with_fd(socket, &reply, sizeof reply, process.get());
  }
}

}  // namespace tessaly::recognition_detail
