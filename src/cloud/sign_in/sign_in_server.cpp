#include "cloud/sign_in/sign_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/crowding.h"
#include "core/deadline_io.h"
#include "core/files.h"
#include "core/listening_socket.h"
#include "core/process.h"
#include "core/random.h"
#include "core/unique_fd.h"
#include "core/uuid.h"
#include "core/text.h"

namespace tessaly {

struct SignInService::State {
  // Moved on by every listen and stop; a server serves while it holds the
  // value its listen gave it.
  std::atomic<std::uint64_t> generation{0};
  // Held while the generation moves on and while a server checks it and
  // emits, so a superseded server can never emit.
  std::mutex emit_mutex;

  std::mutex idle_mutex;
  std::condition_variable idle;
  int running = 0;  // guarded by idle_mutex
};

namespace {

using deadline_io::Clock;

constexpr int kBacklog = 128;
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kMaxTokenBytes = 8192;
// Connections read at once. A browser opens a few to one site ahead of need
// and may leave them silent, and another user of the computer may open
// some too; at the cap a newer connection takes the place of the one that
// has sent least (core/crowding.h), so that no connection that is silent or
// slow can hold up the one that asks.
constexpr std::size_t kMaxClients = 8;
// Ports tried before giving up when another process holds [::1] on each.
constexpr int kPortTries = 16;

// The texts of one server's replies.
const std::string& not_here() {
  static const std::string reply = http_reply("404 Not Found", "text/plain", "Not here.");
  return reply;
}

// A request whose length cannot be told for sure (two lengths, or a length
// beside a transfer coding) is refused whole rather than guessed at.
const std::string& bad_request() {
  static const std::string reply = http_reply("400 Bad Request", "text/plain", "Bad request.");
  return reply;
}

// A sign-in that arrived after the server was stopped: nothing was signed in.
const std::string& sign_in_ended() {
  static const std::string reply =
      http_reply("410 Gone", "text/plain", "This sign-in has ended. Nothing was signed in: start again from Tessaly.");
  return reply;
}

bool is_own_host(std::string_view host, std::uint16_t port) {
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (text::equals_ignoring_ascii_case(host, fmt::format("{}:{}", name, port))) return true;
  }
  return false;
}

// The browser names the host it asked for; a page of another site that
// points the browser here names its own, or one of ours with another port.
bool host_is_ours(const HttpRequest& request, std::uint16_t port) {
  auto hosts = request.header_values("host");
  return hosts.size() == 1 && is_own_host(hosts.front(), port);
}

bool origin_is_ours(const HttpRequest& request, std::uint16_t port) {
  for (std::string_view origin : request.header_values("origin")) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !text::equals_ignoring_ascii_case(origin.substr(0, kScheme.size()), kScheme))
      return false;
    if (!is_own_host(origin.substr(kScheme.size()), port)) return false;
  }
  return true;
}

struct Listener {
  UniqueFd v4;
  UniqueFd v6;  // -1 when the computer has no IPv6 loopback
  std::uint16_t port = 0;
};

// Address reuse on, so a port a recent server left in TIME_WAIT can be
// bound again; [::1] only for IPv6, so its port is not also 127.0.0.1's.
Expected<UniqueFd, ListenFailure> listening_socket(int family, const sockaddr* address, socklen_t length) {
  if (family == AF_INET6)
    return open_listening_socket(family, address, length, kBacklog,
                                 {{SOL_SOCKET, SO_REUSEADDR, 1}, {IPPROTO_IPV6, IPV6_V6ONLY, 1}});
  return open_listening_socket(family, address, length, kBacklog, {{SOL_SOCKET, SO_REUSEADDR, 1}});
}

// 127.0.0.1 on a port the system chooses, and [::1] on the same port where
// the computer has an IPv6 loopback, so that "localhost" reaches this server
// whichever address the browser tries first, and no other process. Error:
// the system's text for the step that failed.
Result<Listener> bind_loopback_listener() {
  for (int attempt = 0; attempt < kPortTries; ++attempt) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto bound4 = listening_socket(AF_INET, reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    if (!bound4) return fail(errno_text(bound4.error().error));
    socklen_t length = sizeof v4;
    if (::getsockname(bound4->get(), reinterpret_cast<sockaddr*>(&v4), &length) != 0) return fail(errno_text(errno));
    Listener listener{std::move(*bound4), UniqueFd(), ntohs(v4.sin_port)};

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(listener.port);
    auto bound6 = listening_socket(AF_INET6, reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    if (bound6) {
      listener.v6 = std::move(*bound6);
      return listener;
    }
    const int error = bound6.error().error;
    if (error == EAFNOSUPPORT || error == EADDRNOTAVAIL) return listener;  // no IPv6 loopback
    if (error != EADDRINUSE) return fail(errno_text(error));
    // Another process answers [::1] on this port: a browser could reach it
    // for "localhost". Try another port.
  }
  return fail(errno_text(EADDRINUSE));
}

std::string new_nonce() { return uuid_digits(new_uuid()); }

// A write that fails is not retried: the browser went away.
void send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  (void)deadline_io::send_all(fd, bytes, deadline);
}

// One connection being read: its request must be complete by its deadline.
struct Client {
  UniqueFd fd;
  Clock::time_point accepted;
  Clock::time_point deadline;
  HttpRequestReader reader;
  std::size_t heard = 0;  // bytes that have come
};

struct Server {
  Listener listener;
  std::string nonce;
  WebConfig config;
  std::uint64_t generation = 0;
  Clock::time_point started;
  SignInEmitter emit;
  SignInLimits limits;
  std::shared_ptr<SignInService::State> state;
  // Oldest first.
  std::vector<std::unique_ptr<Client>> clients;

  // Once the server's generation has moved on or its lifetime is over it
  // takes no more connections; requests under way are told the sign-in has
  // ended, and it ends once they are answered or past their deadlines.
  bool ending = false;

  bool current() const { return state->generation.load() == generation; }

  void begin_ending() {
    ending = true;
    listener.v4.reset();  // the port refuses connections from here on
    listener.v6.reset();
    std::erase_if(clients, [](const auto& c) { return c->heard == 0; });
  }

  // At the cap, the connection that gives way to a newer one.
  void make_room() {
    std::vector<ReadProgress> progress;
    for (const auto& c : clients) progress.push_back({c->accepted, c->heard});
    if (auto drop = connection_to_drop(progress, Clock::now())) clients.erase(clients.begin() + *drop);
  }

  // Takes one waiting connection on fd (none: nullptr). Only one a round:
  // every connection already open is read first, so a request on its way
  // is never taken for silence and pushed out. An accept error other than
  // those meaning none is waiting ends the server.
  Result<Client*> accept_one(int fd) {
    for (;;) {
      int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return nullptr;
        // A signal, or a connection its peer gave up before it was taken.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        return fail(errno_text(errno));
      }
      if (clients.size() >= kMaxClients) make_room();
      auto client = std::make_unique<Client>();
      client->fd = UniqueFd(connection);
      client->accepted = Clock::now();
      client->deadline = client->accepted + limits.request_deadline;
      clients.push_back(std::move(client));
      return clients.back().get();
    }
  }

  // Reads what the client sent so far; true once its request is complete
  // or the connection is to be closed.
  bool read_some(Client& client) {
    std::uint8_t chunk[kChunk];
    while (client.reader.state() == HttpRequestReader::State::more) {
      ssize_t n = ::recv(client.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        return true;  // closed without a reply
      }
      client.heard += static_cast<std::size_t>(n);
      if (n == 0)
        client.reader.end_of_stream();
      else
        client.reader.feed(std::span(chunk, static_cast<std::size_t>(n)));
    }
    return true;
  }

  // Answers a complete request; true when the server is to end.
  bool answer(Client& client) {
    using State = HttpRequestReader::State;
    if (client.reader.state() == State::bad) {
      send_all(client.fd.get(), bad_request(), client.deadline);
      return false;
    }
    if (client.reader.state() != State::ready) return false;
    if (ending) {
      send_all(client.fd.get(), sign_in_ended(), client.deadline);
      return false;
    }
    SignInAnswer answer = answer_sign_in_request(client.reader.request(), listener.port, nonce, config);
    if (!answer.event) {
      send_all(client.fd.get(), answer.reply, client.deadline);
      return false;
    }
    // The browser is told of a sign-in only when the front end will hear of
    // it: a stop (or a newer listen) waits until the event is out, and one
    // that came first turns the page into one that says it ended.
    std::lock_guard lock(state->emit_mutex);
    if (!current()) {
      send_all(client.fd.get(), sign_in_ended(), client.deadline);
      return false;
    }
    send_all(client.fd.get(), answer.reply, client.deadline);
    client.fd.reset();  // the browser has its page before the front end hears of the sign-in
    if (emit) emit(kSignInEvent, *answer.event);
    return true;
  }

  void run() {
    for (;;) {
      if (!ending && (!current() || Clock::now() - started >= limits.lifetime)) begin_ending();
      auto now = Clock::now();
      std::erase_if(clients, [&](const auto& c) { return c->deadline <= now; });  // closed without a reply
      if (ending && clients.empty()) return;
      auto wait = limits.idle_wait;
      for (const auto& c : clients) {
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(c->deadline - now));
      }

      std::vector<pollfd> wanted;
      for (const auto& c : clients) wanted.push_back({c->fd.get(), POLLIN, 0});
      const std::size_t first_listener = wanted.size();
      if (!ending) {
        wanted.push_back({listener.v4.get(), POLLIN, 0});
        if (listener.v6.get() >= 0) wanted.push_back({listener.v6.get(), POLLIN, 0});
      }
      int ready = ::poll(wanted.data(), wanted.size(), static_cast<int>(std::max<long long>(wait.count(), 0)));
      if (ready < 0 && errno != EINTR) return;
      if (ready <= 0) continue;

      // Requests first, in the order their connections came.
      std::vector<Client*> done;
      for (std::size_t i = 0; i < first_listener; ++i) {
        if (wanted[i].revents != 0 && read_some(*clients[i])) done.push_back(clients[i].get());
      }
      for (Client* client : done) {
        if (answer(*client)) return;
        std::erase_if(clients, [&](const auto& c) { return c.get() == client; });
      }
      if (ending) continue;
      for (std::size_t i = first_listener; i < wanted.size(); ++i) {
        if (wanted[i].revents == 0) continue;
        auto accepted = accept_one(wanted[i].fd);
        if (!accepted) return;
        // Its request may be there already.
        if (*accepted && read_some(**accepted)) {
          if (answer(**accepted)) return;
          clients.pop_back();
        }
      }
    }
  }
};

}  // namespace

SignInAnswer answer_sign_in_request(const HttpRequest& request, std::uint16_t port, std::string_view nonce,
                                    const WebConfig& config) {
  if (!host_is_ours(request, port)) return {not_here(), std::nullopt};
  const std::string return_path = fmt::format("/signin/{}", nonce);
  const std::string page_path = fmt::format("/google/{}", nonce);
  const std::string token_path = page_path + "/token";
  const std::string& target = request.target;

  if (request.method == "GET" && (target == return_path || target.starts_with(return_path + "?"))) {
    nlohmann::ordered_json event;
    event["kind"] = "link";
    event["url"] = fmt::format("http://localhost:{}{}", port, target);
    return {http_reply("200 OK", "text/html", signed_in_page()), std::move(event)};
  }
  if (request.method == "GET" && target == page_path) {
    return {http_reply("200 OK", "text/html", google_sign_in_page(config, token_path)), std::nullopt};
  }
  if (request.method == "POST" && target == token_path && origin_is_ours(request, port) &&
      request.body.size() < kMaxTokenBytes) {
    std::string token = text::trim(request.body);
    if (!token.empty()) {
      nlohmann::ordered_json event;
      event["kind"] = "google";
      event["idToken"] = std::move(token);
      return {http_reply("200 OK", "text/plain", "ok"), std::move(event)};
    }
  }
  return {not_here(), std::nullopt};
}

SignInService::SignInService(SignInLimits limits) : limits_(limits), state_(std::make_shared<State>()) {}

SignInService::~SignInService() {
  stop();
  wait_until_idle(limits_.request_deadline + 4 * limits_.idle_wait);
}

Result<ListenReply> SignInService::listen(const WebConfig& config, SignInEmitter emit) {
  auto listener = bind_loopback_listener();
  if (!listener) return fail(std::move(listener.error()));

  auto server = std::make_unique<Server>();
  server->nonce = new_nonce();
  {
    std::lock_guard lock(state_->emit_mutex);
    server->generation = state_->generation.fetch_add(1) + 1;
  }
  server->started = Clock::now();
  server->listener = std::move(*listener);
  server->config = config;
  server->emit = std::move(emit);
  server->limits = limits_;
  server->state = state_;
  ListenReply reply{server->listener.port, server->nonce};

  {
    std::lock_guard lock(state_->idle_mutex);
    ++state_->running;
  }
  try {
    std::thread([server = std::move(server)] {
      server->run();
      auto state = server->state;
      server->listener.v4.reset();  // the port refuses connections from here on
      server->listener.v6.reset();
      server->clients.clear();
      {
        std::lock_guard lock(state->idle_mutex);
        --state->running;
      }
      state->idle.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    exit_thread_not_started("the sign-in page's thread", e);
  }
  return reply;
}

void SignInService::stop() {
  std::lock_guard lock(state_->emit_mutex);
  state_->generation.fetch_add(1);
}

bool SignInService::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->idle_mutex);
  return state_->idle.wait_for(lock, timeout, [&] { return state_->running == 0; });
}

SignInService& SignInService::shared() {
  // Never destroyed: a server thread may still be finishing when the
  // process exits.
  static SignInService* service = new SignInService();
  return *service;
}

}  // namespace tessaly
