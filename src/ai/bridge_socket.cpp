#include "ai/bridge_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ai/bridge_requests.h"
#include "core/deadline_io.h"
#include "core/files.h"
#include "core/library_layout.h"
#include "core/listening_socket.h"
#include "core/process.h"
#include "core/unique_fd.h"
#include "core/text.h"
#include "core/unix_address.h"

namespace tessaly {

namespace {

using deadline_io::Clock;
using deadline_io::IoEnd;

// First come, first served between the bridge's own requests. The Store's
// mutex guarantees no order, so under many clients one could wait again and
// again while later ones pass it; here each waits only for those before it.
class FairGate {
 public:
  class Turn {
   public:
    explicit Turn(FairGate& gate) : gate_(gate) { gate_.enter(); }
    ~Turn() { gate_.leave(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    FairGate& gate_;
  };

  void enter() {
    std::unique_lock lock(mutex_);
    if (!busy_) {
      busy_ = true;
      return;
    }
    Waiter me;
    waiting_.push_back(&me);
    me.turn.wait(lock, [&] { return me.granted; });
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      busy_ = false;
      return;
    }
    Waiter* next = waiting_.front();
    waiting_.pop_front();
    next->granted = true;  // the gate stays busy: it passes straight to next
    next->turn.notify_one();
  }

 private:
  struct Waiter {
    std::condition_variable turn;
    bool granted = false;
  };
  std::mutex mutex_;
  bool busy_ = false;
  std::deque<Waiter*> waiting_;
};

enum class Probe { listening, refused, unknown };

// Whether a process listens on the socket at address. A full backlog still
// means someone is listening; a refusal means nobody is.
Probe probe_socket(const UnixAddress& address) {
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return Probe::unknown;
  if (::connect(probe.get(), address.get(), address.size()) == 0) return Probe::listening;
  if (errno == EAGAIN) return Probe::listening;
  return errno == ECONNREFUSED ? Probe::refused : Probe::unknown;
}

}  // namespace

struct McpBridge::State {
  std::shared_ptr<Store> store;
  BridgeLimits limits;
  UniqueFd listener;
  UniqueFd stop;  // an eventfd that becomes readable once the bridge stops
  FairGate gate;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t active = 0;
  bool stopping = false;

  // The bytes up to the first line feed or the end of the stream; none when
  // the client breaks a limit, fails or the bridge stops.
  std::optional<std::string> read_request(int fd) const {
    auto read = deadline_io::read_line(fd, limits.max_request, Clock::now() + limits.read_deadline, stop.get());
    if (read.end != IoEnd::done && read.end != IoEnd::closed) return std::nullopt;
    return std::move(read.line);
  }

  void write_reply(int fd, std::string_view reply) const {
    (void)deadline_io::send_all(fd, reply, Clock::now() + limits.write_deadline, stop.get());
  }

  void serve(UniqueFd connection) {
    auto line = read_request(connection.get());
    if (!line || !text::valid_utf8(*line)) return;
    const nlohmann::json request = parse_bridge_request(*line);
    nlohmann::json reply;
    {
      FairGate::Turn turn(gate);
      reply = store->with_conn([&](Connection& conn) { return answer_bridge_request(conn, request); });
    }
    write_reply(connection.get(), bridge_reply_line(reply));
  }

  // A peer of another user is closed unanswered.
  static bool peer_is_ours(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid();
  }

  static void accept_loop(const std::shared_ptr<State>& self) {
    for (;;) {
      {
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [&] { return self->stopping || self->active < self->limits.max_connections; });
        if (self->stopping) return;
      }
      if (deadline_io::wait_ready(self->listener.get(), POLLIN, Clock::time_point::max(), self->stop.get()) !=
          IoEnd::done) {
        std::lock_guard lock(self->mutex);
        if (self->stopping) return;
        continue;
      }
      sockaddr_storage address{};
      socklen_t size = sizeof address;
      UniqueFd connection(
          ::accept4(self->listener.get(), reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection.get() < 0) {
        // Out of descriptors or memory: the waiting client stays queued, so
        // pause rather than spin on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          (void)deadline_io::wait_ready(-1, 0, Clock::now() + std::chrono::milliseconds(50), self->stop.get());
        continue;
      }
      if (address.ss_family != AF_UNIX || !peer_is_ours(connection.get())) continue;
      {
        std::lock_guard lock(self->mutex);
        ++self->active;
      }
      try {
        std::thread([self, connection = std::move(connection)]() mutable {
          self->serve(std::move(connection));
          std::lock_guard lock(self->mutex);
          --self->active;
          self->changed.notify_all();
        }).detach();
      } catch (const std::system_error&) {
        // No thread to be had: this client goes unanswered, the bridge goes on.
        std::lock_guard lock(self->mutex);
        --self->active;
      }
    }
  }
};

McpBridge::McpBridge(std::shared_ptr<State> state, std::filesystem::path path, dev_t dev, ino_t ino)
    : state_(std::move(state)), path_(std::move(path)), dev_(dev), ino_(ino) {
  try {
    accept_thread_ = std::thread([state = state_] { State::accept_loop(state); });
  } catch (const std::system_error& e) {
    exit_thread_not_started("the MCP bridge's accept thread", e);
  }
}

McpBridge::~McpBridge() {
  // The file goes first, while it is still ours: once the listener closes,
  // another start on this library may bind a socket of its own at the path.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  const std::uint64_t one = 1;
  (void)!::write(state_->stop.get(), &one, sizeof one);
  state_->changed.notify_all();
  accept_thread_.join();
  state_->listener.reset();
  // A connection still running after this holds the state and the Store
  // itself, so it finishes safely; it is only no longer waited for.
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, state_->limits.stop_wait, [&] { return state_->active == 0; });
}

Result<std::unique_ptr<McpBridge>> McpBridge::start(std::shared_ptr<Store> store, const std::filesystem::path& folder,
                                                    const BridgeLimits& limits) {
  auto socket_failure = [](int error) { return fail("MCP socket: " + os_error_text(error)); };
  const auto path = layout::mcp_socket_path(folder);
  // A path too long for an address is bound through its folder instead.
  auto address = unix_socket_address(path);
  if (!address) {
    if (address.error().os_error == ENAMETOOLONG)
      return fail("MCP socket: " + bridge_path_too_long_text(path.native().size()));
    return socket_failure(address.error().os_error);
  }

  struct stat existing {};
  const bool something_there = ::lstat(path.c_str(), &existing) == 0;
  if (something_there && !S_ISSOCK(existing.st_mode)) {
    // Not a socket, so not left by a run of ours: it stays, and so does the
    // reason AI apps cannot connect.
    return fail(fmt::format("MCP socket: {} is in the way at {}; AI apps cannot connect until it is moved away",
                            S_ISLNK(existing.st_mode)   ? "a link"
                            : S_ISDIR(existing.st_mode) ? "a folder"
                                                        : "a file",
                            path.string()));
  }
  if (something_there) {
    switch (probe_socket(*address)) {
      case Probe::listening:
        return fail(fmt::format("MCP socket: another Tessaly is serving this library at {}", path.string()));
      case Probe::refused:
        ::unlink(path.c_str());  // left by a run that ended
        break;
      case Probe::unknown:
        break;  // not known to be ours to remove: the bind below says why it fails
    }
  }

  // The file is created owner-only from the start, not only after the chmod.
  const mode_t old_mask = ::umask(0177);
  auto listener = open_listening_socket(AF_UNIX, address->get(), address->size(), -1);
  ::umask(old_mask);
  if (!listener) {
    // Past the bind the file is ours, made just now.
    if (listener.error().step == ListenFailure::Step::listen) ::unlink(path.c_str());
    return socket_failure(listener.error().error);
  }
  auto give_up = [&](std::string line) {
    ::unlink(path.c_str());
    return fail(std::move(line));
  };
  int changed = 0;
  while ((changed = ::chmod(path.c_str(), 0600)) != 0 && errno == EINTR) {
  }
  if (changed != 0) return give_up(os_error_text(errno));
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return give_up("MCP socket: " + os_error_text(errno));

  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0) return give_up("MCP socket: " + os_error_text(errno));

  auto state = std::make_shared<State>();
  state->store = std::move(store);
  state->limits = limits;
  state->listener = std::move(*listener);
  state->stop = std::move(stop);
  return std::unique_ptr<McpBridge>(new McpBridge(std::move(state), path, own.st_dev, own.st_ino));
}

namespace {

std::mutex problem_mutex;
std::optional<std::string> problem;

void set_problem(std::optional<std::string> text) {
  std::lock_guard lock(problem_mutex);
  problem = std::move(text);
}

}  // namespace

std::unique_ptr<McpBridge> start_mcp_bridge(const std::shared_ptr<Store>& store, const std::filesystem::path& folder) {
  auto bridge = McpBridge::start(store, folder);
  if (!bridge) {
    std::fprintf(stderr, "%s\n", bridge.error().c_str());
    std::fflush(stderr);
    set_problem(bridge.error().text);
    return nullptr;
  }
  set_problem(std::nullopt);
  return std::move(*bridge);
}

std::optional<std::string> mcp_bridge_problem() {
  std::lock_guard lock(problem_mutex);
  return problem;
}

}  // namespace tessaly
