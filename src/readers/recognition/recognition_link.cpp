// The application's side of text recognition (recognition_server.h): the
// starter it forks, the server it watches, and each call's turn and tries.
//
// Locks: the link's mutex guards its state only; every wait on a socket, a
// process or a turn happens with it released. Starting a server is one
// caller's work at a time (starting_), the others wait on a condition
// variable for its outcome.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/deadline_io.h"
#include "core/unique_fd.h"
#include "readers/recognition/image_decode.h"
#include "readers/recognition/recognition_admission.h"
#include "readers/recognition/recognition_engine.h"
#include "readers/recognition/recognition_server.h"
#include "readers/recognition/recognition_wire.h"
#include "readers/recognition/text_recognition.h"

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;
using deadline_io::IoEnd;
using std::chrono::milliseconds;
using namespace recognition_detail;

enum class ProcessState { running, stopped, gone };

// The state letter of /proc/<pid>/stat: T stopped by a signal, t by a tracer.
ProcessState state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return ProcessState::gone;
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return ProcessState::gone;
  const char state = stat[name_end + 2];
  if (state == 'T' || state == 't') return ProcessState::stopped;
  if (state == 'Z' || state == 'X') return ProcessState::gone;
  return ProcessState::running;
}

// A server as the application holds it. Its process is named by a pidfd,
// so ending it can never reach another process that took its number later.
struct Server {
  UniqueFd control;
  UniqueFd process;
  pid_t pid = 0;

  ProcessState state() const {
    pollfd ended{process.get(), POLLIN, 0};
    if (::poll(&ended, 1, 0) > 0) return ProcessState::gone;
    return state_of(pid);
  }
  void end() const { (void)::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0); }
};

// How a try of a call ended when it brought no answer.
enum class Failure {
  server_stopped,  // stopped, or took nothing or answered nothing in time
  server_gone,     // died, or was ended
  child_stopped,   // the server ended the page's child, found stopped past its time
};

struct Try {
  std::optional<Result<std::string>> answer;
  Failure failure = Failure::server_gone;
};

std::string unavailable(std::string_view why) { return fmt::format("{}{}", kRecognitionUnavailablePrefix, why); }

class Link {
 public:
  Status start() {
    std::lock_guard lock(mutex_);
    if (starter_pid_ > 0) return ok();
    // After a restart (the process replaced by itself) the processes of the
    // image before have ended, and only this process can reap them.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return not_started(errno);
    const pid_t application = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      const int error = errno;
      ::close(ends[0]);
      ::close(ends[1]);
      return not_started(error);
    }
    if (pid == 0) {
      ::close(ends[0]);
      run_starter(ends[1], application);
    }
    ::close(ends[1]);
    starter_ = UniqueFd(ends[0]);
    starter_pid_ = pid;
    return ok();
  }

  bool running() {
    std::lock_guard lock(mutex_);
    return starter_pid_ > 0 && unavailable_.empty();
  }

  pid_t server_pid() {
    std::lock_guard lock(mutex_);
    return server_ ? server_->pid : 0;
  }

  Result<std::string> recognize(std::span<const std::uint8_t> image, milliseconds deadline) {
    if (auto refused = refusal()) return fail(*refused);
    const auto turn = admission_.enter(decoded_size(image));
    return tries(image, deadline);
  }

  Result<std::string> recognize_read(const std::function<Result<Bytes>()>& read, milliseconds deadline) {
    if (auto refused = refusal()) return fail(*refused);
    Result<Bytes> image = Bytes();
    std::size_t size = 0;
    std::optional<Admission::Ticket> turn;
    {
      // Only a few files are read at once just to learn their size: a page
      // asks many calls at once.
      const ReadPlace place(*this);
      image = read();
      if (!image) return fail(image.error());
      size = decoded_size(*image);
      if (auto now = admission_.try_enter(size)) turn.emplace(std::move(*now));
      // While it waits for its turn the call holds nothing, and the memory
      // goes back from this thread's malloc arena, where it would stay.
      if (!turn) {
        Bytes().swap(*image);
        malloc_trim(0);
      }
    }
    if (!turn) {
      turn.emplace(admission_.enter(size));
      image = read();
      if (!image) return fail(image.error());
    }
    return tries(*image, deadline);
  }

  RecognitionWatch watch() {
    std::lock_guard lock(mutex_);
    return watch_;
  }
  void set_watch(RecognitionWatch watch) {
    std::lock_guard lock(mutex_);
    watch_ = watch;
  }

  Admission& admission() { return admission_; }

  void fill_server_socket() {
    std::shared_ptr<Server> server;
    {
      std::lock_guard lock(mutex_);
      server = server_;
    }
    if (!server) return;
    const CallRequest nothing;
    for (int i = 0; i < 100'000; ++i)
      if (send_with_fd(server->control.get(), &nothing, sizeof nothing, -1) != 0) return;
  }

 private:
  // Caller holds mutex_.
  Status not_started(int error) {
    say_once(std::strerror(error));
    unavailable_ = unavailable("its process could not be started");
    return fail(unavailable_);
  }

  // One of the few places for reading a file to learn its size: the bytes
  // of the calls that wait for their turn are held by none, those of the
  // calls being read by one each, and these by two more at most.
  class ReadPlace {
   public:
    static constexpr std::size_t kPlaces = 2;
    explicit ReadPlace(Link& link) : link_(link) {
      std::unique_lock lock(link_.mutex_);
      link_.changed_.wait(lock, [&] { return link_.reading_ < kPlaces; });
      ++link_.reading_;
    }
    ~ReadPlace() {
      {
        std::lock_guard lock(link_.mutex_);
        --link_.reading_;
      }
      link_.changed_.notify_all();
    }
    ReadPlace(const ReadPlace&) = delete;
    ReadPlace& operator=(const ReadPlace&) = delete;

   private:
    Link& link_;
  };

  // Why no call can be read, if none can.
  std::optional<std::string> refusal() {
    std::lock_guard lock(mutex_);
    if (!unavailable_.empty()) return unavailable_;
    if (starter_pid_ <= 0) return unavailable("its process was not started");
    return std::nullopt;
  }

  // A call in its turn: sent to the server, and once more if that server fails.
  Result<std::string> tries(std::span<const std::uint8_t> image, milliseconds deadline) {
    const RecognitionWatch watch = this->watch();
    Failure last = Failure::server_gone;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto server = current_server();
      if (!server) return fail(server.error());
      Try outcome = try_call(**server, image, deadline, watch);
      if (outcome.answer) return std::move(*outcome.answer);
      if (outcome.failure != Failure::child_stopped) retire(*server);
      last = outcome.failure;
    }
    if (last == Failure::server_gone) return fail(std::string(kRecognitionFailedText));
    return fail(std::string(kRecognitionStoppedText));
  }

  // The server calls go to, started when there is none.
  Result<std::shared_ptr<Server>> current_server() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!unavailable_.empty()) return fail(unavailable_);
      if (server_) return server_;
      if (!starting_) break;
      changed_.wait(lock);
    }
    starting_ = true;
    const RecognitionWatch watch = watch_;
    lock.unlock();
    auto started = start_server(watch);
    lock.lock();
    starting_ = false;
    changed_.notify_all();
    if (!started) return fail(started.error());
    server_ = std::move(*started);
    return server_;
  }

  // A server found stopped or gone is ended, once, by whichever call found it.
  void retire(const std::shared_ptr<Server>& server) {
    {
      std::lock_guard lock(mutex_);
      if (server_ != server) return;
      server_.reset();
    }
    server->end();
  }

  // Asks the starter for a server. Only one caller at a time gets here.
  Result<std::shared_ptr<Server>> start_server(const RecognitionWatch& watch) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
      return fail(unavailable("its process could not be started"));
    }
    auto server = std::make_shared<Server>();
    server->control = UniqueFd(ends[0]);
    UniqueFd theirs(ends[1]);
    StartRequest request{engine_idle_time().count()};
    const auto limit = Clock::now() + watch.take_within;
    const int starter = starter_.get();
    int error;
    while ((error = send_with_fd(starter, &request, sizeof request, theirs.get())) == EAGAIN) {
      if (!wait_for_starter(starter, POLLOUT, limit, watch)) return starter_broken("does not answer");
    }
    if (error != 0) return starter_broken("has ended");
    theirs.reset();
    StartReply reply;
    int process = -1;
    while ((error = receive_with_fd(starter, &reply, sizeof reply, &process)) == EAGAIN) {
      if (!wait_for_starter(starter, POLLIN, limit, watch)) return starter_broken("does not answer");
    }
    if (error != 0) return starter_broken("has ended");
    server->process = UniqueFd(process);
    server->pid = reply.pid;
    if (server->pid <= 0 || process < 0) {
      say_once("a recognition server could not be started");
      return fail(unavailable("its process could not be started"));
    }
    return server;
  }

  // Until the starter's socket is ready: false once the starter is found
  // stopped or gone, or the limit passes.
  bool wait_for_starter(int socket, short events, Clock::time_point limit, const RecognitionWatch& watch) {
    for (;;) {
      const auto step = std::min(limit, Clock::now() + watch.look_every);
      const IoEnd end = deadline_io::wait_ready(socket, events, step);
      if (end == IoEnd::done) return true;
      if (end != IoEnd::timed_out || Clock::now() >= limit) return false;
      if (state_of(starter_pid_) != ProcessState::running) return false;
    }
  }

  // No server can be started any more: the starter is ended and reaped, and
  // every call from now on is answered so.
  Result<std::shared_ptr<Server>> starter_broken(std::string_view why) {
    say_once(fmt::format("its starter {}", why));
    const std::string text = unavailable("its process could not be started");
    {
      std::lock_guard lock(mutex_);
      unavailable_ = text;
    }
    // Ended, the starter goes at once, stopped or not.
    ::kill(starter_pid_, SIGKILL);
    (void)waitpid(starter_pid_, nullptr, 0);
    return fail(text);
  }

  void say_once(std::string_view why) {
    if (said_.exchange(true)) return;
    std::fprintf(stderr, "Text recognition could not start: %.*s\n", int(why.size()), why.data());
  }

  // Until fd is ready; while it is not, the server is looked at every
  // look_every. Nothing (ready), or why not.
  static std::optional<Failure> wait_watching(int fd, short events, Clock::time_point limit, const Server& server,
                                              const RecognitionWatch& watch) {
    for (;;) {
      const auto step = std::min(limit, Clock::now() + watch.look_every);
      const IoEnd end = deadline_io::wait_ready(fd, events, step);
      if (end == IoEnd::done) return std::nullopt;
      if (end != IoEnd::timed_out) return Failure::server_gone;
      const ProcessState state = server.state();
      if (state == ProcessState::gone) return Failure::server_gone;
      if (state == ProcessState::stopped || Clock::now() >= limit) return Failure::server_stopped;
    }
  }

  // Until the answer's frame is whole: the stream ends only once the server
  // has reaped the child too, which a stopped server never does. Past
  // `until` a server found stopped or gone is not waited for; one still
  // running is slow (a machine under load), and is given take_within more,
  // as for taking a call.
  static deadline_io::StreamRead read_answer(int fd, Clock::time_point until, const Server& server,
                                             const RecognitionWatch& watch) {
    const auto last = until + watch.take_within;
    deadline_io::StreamRead out{IoEnd::done, {}};
    char buffer[1 << 16];
    while (!read_frame(out.bytes)) {
      out.end = deadline_io::wait_ready(fd, POLLIN,
                                        Clock::now() < until ? until : std::min(last, Clock::now() + watch.look_every));
      if (out.end == IoEnd::timed_out) {
        const auto now = Clock::now();
        if (now < until) continue;
        if (now >= last || server.state() != ProcessState::running) return out;
        continue;
      }
      if (out.end != IoEnd::done) return out;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        out.end = IoEnd::closed;
        return out;
      }
      out.bytes.append(buffer, std::size_t(n));
    }
    return out;
  }

  // Until the child that answered is gone, so that its memory is counted
  // until it is given back: the stream ends once the server has reaped it,
  // a moment after the answer. A server stopped or gone meanwhile, or one
  // slower than the grace, is not waited for: the answer is whole.
  static void wait_child_gone(int fd, const Server& server, const RecognitionWatch& watch) {
    const auto limit = Clock::now() + watch.grace;
    char byte;
    for (;;) {
      const auto step = std::min(limit, Clock::now() + watch.look_every);
      const IoEnd end = deadline_io::wait_ready(fd, POLLIN, step);
      if (end == IoEnd::done) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
        continue;
      }
      if (end != IoEnd::timed_out || Clock::now() >= limit) return;
      if (server.state() != ProcessState::running) return;
    }
  }

  static Try try_call(const Server& server, std::span<const std::uint8_t> image, milliseconds deadline,
                      const RecognitionWatch& watch) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return Try{Result<std::string>(fail(std::string(kRecognitionFailedText)))};
    }
    UniqueFd mine(ends[0]), theirs(ends[1]);

    // The request, on a control socket that a stopped server lets fill up.
    const CallRequest request{deadline.count(), watch.grace.count()};
    const auto take_limit = Clock::now() + watch.take_within;
    int error;
    while ((error = send_with_fd(server.control.get(), &request, sizeof request, theirs.get())) == EAGAIN) {
      if (auto failed = wait_watching(server.control.get(), POLLOUT, take_limit, server, watch))
        return Try{{}, *failed};
    }
    if (error != 0) return Try{{}, Failure::server_gone};
    theirs.reset();

    // Taken: the server has the call and a child reads it.
    if (auto failed = wait_watching(mine.get(), POLLIN, take_limit, server, watch)) return Try{{}, *failed};
    char taken = 0;
    if (::recv(mine.get(), &taken, 1, MSG_DONTWAIT) != 1 || taken != kTaken) return Try{{}, Failure::server_gone};

    // The child answers within its deadline and the grace; past that the
    // server ends it and answers for it, within the grace again.
    const auto until = Clock::now() + deadline + 2 * watch.grace;
    const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
    // A child that ended early stops reading; what was answered is read below.
    (void)deadline_io::send_all(mine.get(), bytes, until);
    ::shutdown(mine.get(), SHUT_WR);
    const auto answer = read_answer(mine.get(), until, server, watch);
    if (auto frame = read_frame(answer.bytes)) {
      if (frame->kind != AnswerKind::stopped) wait_child_gone(mine.get(), server, watch);
      switch (frame->kind) {
        case AnswerKind::text:
          return Try{Result<std::string>(std::move(frame->text))};
        case AnswerKind::error:
          return Try{Result<std::string>(fail(frame->code, std::move(frame->text)))};
        case AnswerKind::stopped:
          return Try{{}, Failure::child_stopped};
      }
    }
    if (answer.end == IoEnd::timed_out) return Try{{}, Failure::server_stopped};
    // The stream ended with no answer, not even the server's: the server died
    // and its children with it.
    return Try{{}, Failure::server_gone};
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  pid_t starter_pid_ = 0;
  UniqueFd starter_;
  // Set once no server can be started: the answer to every call.
  std::string unavailable_;
  std::shared_ptr<Server> server_;
  bool starting_ = false;
  std::size_t reading_ = 0;  // files being read to learn their size
  RecognitionWatch watch_;
  std::atomic<bool> said_ = false;
  Admission admission_{default_admission_limits()};
};

Link& link() {
  static auto* l = new Link;  // used until the very end of the process
  return *l;
}

}  // namespace

Status start_recognition_server() { return link().start(); }

bool recognition_server_running() { return link().running(); }

pid_t recognition_server_pid() { return link().server_pid(); }

Result<std::string> recognize_in_server(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline) {
  return link().recognize(image, deadline);
}

Result<std::string> recognize_read_in_server(const std::function<Result<Bytes>()>& read,
                                             std::chrono::milliseconds deadline) {
  return link().recognize_read(read, deadline);
}

void set_recognition_watch(RecognitionWatch watch) { link().set_watch(watch); }

RecognitionLimits recognition_limits() { return link().admission().limits(); }

void set_recognition_limits(RecognitionLimits limits) { link().admission().set_limits(limits); }

std::size_t recognition_calls_waiting() { return link().admission().waiting(); }

void fill_recognition_server_socket() { link().fill_server_socket(); }

}  // namespace tessaly
