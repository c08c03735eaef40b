#include "ai/bridge_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "ai/bridge_requests.h"
#include "core/crowding.h"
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

// One thread does all the bridge's socket work, poll by poll: it takes
// connections, reads their request lines and writes their replies, so a
// connection that is slow or silent costs a place and a descriptor but
// holds no one up. A request read whole goes to the answering thread, which
// answers one request at a time in the order they came, each under the
// Store's lock.
struct McpBridge::State {
  std::shared_ptr<Store> store;
  BridgeLimits limits;
  UniqueFd listener;
  UniqueFd stop;  // an eventfd that becomes readable once the bridge stops
  UniqueFd wake;  // an eventfd the answering thread signals with replies

  struct Request {
    std::uint64_t client;
    std::string line;
  };
  struct Reply {
    std::uint64_t client;
    std::string line;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Request> requests;  // in the order they came
  std::vector<Reply> replies;
  bool stopping = false;
  bool answering = false;  // the answering thread is inside a request

  void answer_loop() {
    for (;;) {
      Request request;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !requests.empty(); });
        if (stopping) return;
        request = std::move(requests.front());
        requests.pop_front();
        answering = true;
      }
      const nlohmann::json parsed = parse_bridge_request(request.line);
      const nlohmann::json reply =
          store->with_conn([&](Connection& conn) { return answer_bridge_request(conn, parsed); });
      {
        std::lock_guard lock(mutex);
        answering = false;
        replies.push_back({request.client, bridge_reply_line(reply)});
        changed.notify_all();
      }
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
    }
  }

  // The I/O thread's own.
  struct Client {
    UniqueFd fd;
    std::uint64_t id = 0;
    Clock::time_point accepted;
    Clock::time_point deadline;  // for the request, then for the reply
    enum class Phase { reading, answering, writing } phase = Phase::reading;
    std::string bytes;  // the request so far, then the reply
    std::size_t sent = 0;
  };
  std::vector<std::unique_ptr<Client>> clients;  // oldest first
  std::uint64_t next_id = 0;
  Clock::time_point accept_paused_until{};

  // A peer of another user is closed unanswered.
  static bool peer_is_ours(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid();
  }

  // Reads what has come; false when the connection is to be closed
  // unanswered (a limit broken, bytes that are not UTF-8, the peer gone).
  bool read_some(Client& client) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(client.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      std::string_view got(chunk, static_cast<std::size_t>(n));
      const auto end = got.find('\n');
      client.bytes.append(got.substr(0, end));
      if (client.bytes.size() > limits.max_request) return false;
      if (n == 0 || end != std::string_view::npos) break;  // the line is whole
    }
    if (!text::valid_utf8(client.bytes)) return false;
    client.phase = Client::Phase::answering;
    {
      std::lock_guard lock(mutex);
      requests.push_back({client.id, std::move(client.bytes)});
      changed.notify_all();
    }
    client.bytes.clear();
    return true;
  }

  // Writes what the socket takes; false once the reply is out or the
  // connection is to be closed.
  static bool write_some(Client& client) {
    while (client.sent < client.bytes.size()) {
      const ssize_t n = ::send(client.fd.get(), client.bytes.data() + client.sent, client.bytes.size() - client.sent,
                               MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
      }
      client.sent += static_cast<std::size_t>(n);
    }
    return false;
  }

  // Replies the answering thread has ready go out to their connections.
  void take_replies() {
    std::uint64_t count = 0;
    (void)!::read(wake.get(), &count, sizeof count);
    std::vector<Reply> ready;
    {
      std::lock_guard lock(mutex);
      ready.swap(replies);
    }
    const auto now = Clock::now();
    for (auto& reply : ready) {
      auto it = std::ranges::find_if(clients, [&](const auto& c) { return c->id == reply.client; });
      if (it == clients.end()) continue;
      Client& client = **it;
      client.phase = Client::Phase::writing;
      client.bytes = std::move(reply.line);
      client.deadline = now + limits.write_deadline;
      if (!write_some(client)) clients.erase(it);
    }
  }

  bool can_make_room() const {
    return std::ranges::any_of(clients, [](const auto& c) { return c->phase == Client::Phase::reading; });
  }

  // At the cap, the connection being read that gives way (core/crowding.h).
  void make_room(Clock::time_point now) {
    std::vector<ReadProgress> progress;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      if (clients[i]->phase != Client::Phase::reading) continue;
      progress.push_back({clients[i]->accepted, clients[i]->bytes.size()});
      index.push_back(i);
    }
    if (auto drop = connection_to_drop(progress, now)) clients.erase(clients.begin() + index[*drop]);
  }

  // Takes the connections waiting, each read at once. At the cap only one
  // a round: the connections already open are read first, so a request on
  // its way is never taken for silence and pushed out.
  void accept_some() {
    for (bool full = false; !full;) {
      full = clients.size() >= limits.max_connections;
      if (full && !can_make_room()) return;
      UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection.get() < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: the waiting client stays queued, so
        // pause rather than spin on it.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          accept_paused_until = Clock::now() + std::chrono::milliseconds(50);
        return;
      }
      if (!peer_is_ours(connection.get())) continue;
      const auto now = Clock::now();
      if (full) make_room(now);
      auto client = std::make_unique<Client>();
      client->fd = std::move(connection);
      client->id = ++next_id;
      client->accepted = now;
      client->deadline = now + limits.read_deadline;
      if (read_some(*client)) clients.push_back(std::move(client));
    }
  }

  void io_loop() {
    std::vector<pollfd> wanted;
    for (;;) {
      const auto now = Clock::now();
      // Past its deadline a connection is closed without a reply; one whose
      // request is being answered waits for it.
      std::erase_if(clients, [&](const auto& c) { return c->phase != Client::Phase::answering && c->deadline <= now; });
      auto until = Clock::time_point::max();
      for (const auto& c : clients) {
        if (c->phase != Client::Phase::answering) until = std::min(until, c->deadline);
      }
      const bool accepting = (clients.size() < limits.max_connections || can_make_room()) && now >= accept_paused_until;
      if (!accepting && accept_paused_until > now) until = std::min(until, accept_paused_until);

      wanted.clear();
      wanted.push_back({stop.get(), POLLIN, 0});
      wanted.push_back({wake.get(), POLLIN, 0});
      wanted.push_back({accepting ? listener.get() : -1, POLLIN, 0});
      for (const auto& c : clients) {
        const short events = c->phase == Client::Phase::reading   ? POLLIN
                             : c->phase == Client::Phase::writing ? POLLOUT
                                                                  : 0;
        wanted.push_back({c->phase == Client::Phase::answering ? -1 : c->fd.get(), events, 0});
      }
      const int ready = ::poll(wanted.data(), wanted.size(), deadline_io::remaining_ms(until));
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;
      if (wanted[0].revents != 0) return;

      // The connections polled, by their descriptors: replies taken below
      // and connections accepted are not among them.
      std::vector<std::pair<Client*, short>> woken;
      for (std::size_t i = 3; i < wanted.size(); ++i) {
        if (wanted[i].revents != 0) woken.emplace_back(clients[i - 3].get(), wanted[i].revents);
      }
      std::vector<Client*> finished;
      for (auto [client, revents] : woken) {
        const bool keep = client->phase == Client::Phase::reading ? read_some(*client) : write_some(*client);
        if (!keep) finished.push_back(client);
      }
      std::erase_if(clients, [&](const auto& c) { return std::ranges::find(finished, c.get()) != finished.end(); });
      if (wanted[1].revents != 0) take_replies();
      if (wanted[2].revents != 0) accept_some();
    }
  }
};

McpBridge::McpBridge(std::shared_ptr<State> state, std::filesystem::path path, dev_t dev, ino_t ino)
    : state_(std::move(state)), path_(std::move(path)), dev_(dev), ino_(ino) {
  try {
    answer_thread_ = std::thread([state = state_] { state->answer_loop(); });
    io_thread_ = std::thread([state = state_] { state->io_loop(); });
  } catch (const std::system_error& e) {
    exit_thread_not_started("the MCP bridge's threads", e);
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
  io_thread_.join();
  state_->clients.clear();
  state_->listener.reset();
  // A request still being answered holds the state and the Store itself, so
  // it finishes safely; it is only no longer waited for.
  std::unique_lock lock(state_->mutex);
  if (state_->changed.wait_for(lock, state_->limits.stop_wait, [&] { return !state_->answering; })) {
    lock.unlock();
    answer_thread_.join();
  } else {
    answer_thread_.detach();
  }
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
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.get() < 0 || wake.get() < 0) return give_up("MCP socket: " + os_error_text(errno));

  auto state = std::make_shared<State>();
  state->store = std::move(store);
  state->limits = limits;
  state->listener = std::move(*listener);
  state->stop = std::move(stop);
  state->wake = std::move(wake);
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
