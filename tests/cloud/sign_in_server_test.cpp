/*
 * Starts the loopback sign-in server through `SignInService::listen` and drives it over raw
 * sockets, checking every reply byte for byte. `listen` returns a port and a 32-character nonce;
 * the request paths are built from that nonce. The server ends by itself after one accepted
 * sign-in, an e-mail link back or a posted token, after `stop`, after a newer `listen`, or when
 * its lifetime runs out. Tests call `wait_until_idle` before reading the collected events, because
 * events are only compared once the server has finished. The helpers connect, send, and read until
 * the server closes, so a reply is only complete once the connection ends.
 */
#include "cloud/sign_in/sign_in_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/unique_fd.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// The API key holds a closing script tag, so the page test can check it is escaped inside the
// page's script.
const WebConfig kConfig{"key</script><script>alert(1)", "demo.example", "demo", "1:2:web:3"};

// The exact reply to an accepted link back. Its Content-Length must equal the body's byte count,
// so any change to the body needs that number changed too.
const std::string kSignedInReply =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Content-Length: 844\r\n"
    "Cache-Control: no-store\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width\">\n"
    "<title>Tessaly</title>\n"
    "<style>\n"
    "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f3f8;color:#0b0b0f;"
    "font:15px/1.5 -apple-system,system-ui,sans-serif}\n"
    "main{max-width:420px;padding:32px;text-align:center}\n"
    "h1{font-weight:300;font-size:28px;margin:0 0 8px}\n"
    "p{color:#5e5c6b;margin:0 0 20px}\n"
    "button{font:inherit;font-weight:600;border:none;border-radius:10px;padding:11px 20px;background:#18181b;"
    "color:#fff;cursor:pointer}\n"
    "@media (prefers-color-scheme:dark){body{background:#0b0b0f;color:#f5f5f7}p{color:#a1a1aa}"
    "button{background:#f5f5f7;color:#0b0b0f}}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<main>\n"
    "<h1>You're signed in</h1>\n"
    "<p>Go back to Tessaly on your Mac to finish. You can close this tab.</p>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";

// The one reply every refused route gets; "Not here." is 9 bytes.
const std::string kNotHere =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n"
    "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\nNot here.";
// The reply to an accepted token; the body "ok" is 2 bytes.
const std::string kOk =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
    "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\nok";

// Events as the front end would get them, one text each.
struct Events {
  // Guards `got`, because the emitter can run on the service's thread while the test reads.
  std::mutex mutex;
  std::vector<std::string> got;
  SignInEmitter emitter() {
    // Each event is stored as its name, a space, and its payload's compact JSON, so tests compare
    // whole strings.
    return [this](std::string_view event, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex);
      got.push_back(fmt::format("{} {}", event, payload.dump()));
    };
  }
  // Returns a copy taken under the lock.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return got;
  }
};

// Connects to the loopback address on the given port, over IPv4 or IPv6. On failure the fd is
// reset, so callers test for a negative fd.
UniqueFd connect_to(std::uint16_t port, bool v6 = false) {
  UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) fd.reset();
  return fd;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    // `send` may write only part of the text, hence the loop. MSG_NOSIGNAL makes a write to a
    // closed peer return an error instead of raising SIGPIPE; any error ends the write quietly.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the server writes until it closes the connection.
std::string read_to_end(int fd, std::chrono::milliseconds limit = 5s) {
  std::string out;
  // One deadline covers the whole read; the time left is worked out again before each poll.
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // "<still open>" marks a server that kept the connection past the limit. It is kept distinct
    // from the empty string that a close without a reply gives.
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out + "<still open>";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the server closed the connection, which completes the reply; an error ends the
    // read the same way.
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Gives "<refused>" when nothing accepts the connection, which is how tests see that a server has
// ended.
std::string ask(std::uint16_t port, std::string_view request, bool v6 = false) {
  auto fd = connect_to(port, v6);
  if (fd.get() < 0) return "<refused>";
  send_text(fd.get(), request);
  return read_to_end(fd.get());
}

// True once nothing listens on the port any more.
bool refuses_within(std::uint16_t port, std::chrono::milliseconds limit) {
  // Polls every 20 ms, because the listener closes on the service's own thread after `stop` or
  // after a newer `listen`.
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (connect_to(port).get() < 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::string get(const ListenReply& server, std::string_view path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", path, server.port);
}

std::string post_token(const ListenReply& server, std::string_view body, std::string_view extra = "") {
  // `extra` headers go before Content-Length, which is always taken from the body's size.
  return fmt::format("POST /google/{}/token HTTP/1.1\r\nHost: localhost:{}\r\n{}Content-Length: {}\r\n\r\n{}",
                     server.nonce, server.port, extra, body.size(), body);
}

TEST(SignInServer, AnswersEachRouteAndEndsAfterASignIn) {
  SignInService service;
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  // The nonce is 32 lowercase hex characters.
  EXPECT_EQ(server.nonce.size(), 32u);
  EXPECT_EQ(server.nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto page = fmt::format("/google/{}", server.nonce);
  const auto port = server.port;

  // Requests that leave the server serving; each gets its reply on the wire.
  auto sign_in_page = ask(port, get(server, page));
  // The head ends at the first blank line; the +4 keeps the CRLF CRLF with the head.
  const std::string head = sign_in_page.substr(0, sign_in_page.find("\r\n\r\n") + 4);
  const std::string body = sign_in_page.substr(head.size());
  EXPECT_EQ(head, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                              "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n",
                              body.size()));
  // Serving the page does not end the server.
  EXPECT_EQ(ask(port, get(server, page)), sign_in_page) << "the page can be asked for again";

  // Each entry breaks one rule: trailing slash, wrong nonce, extra segment, lower-case method, no
  // Host, foreign host, wrong port, repeated Host, foreign or repeated Origin, blank token,
  // oversized tokens, and a POST without Content-Length. Each one gets the plain 404.
  const std::string refused[] = {
      get(server, page + "/"),
      get(server, fmt::format("/google/{}", std::string(32, '0'))),
      get(server, fmt::format("/signin/{}/more", server.nonce)),
      fmt::format("get {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", page, port),
      fmt::format("GET {} HTTP/1.1\r\n\r\n", page),
      fmt::format("GET {} HTTP/1.1\r\nHost: evil.example:{}\r\n\r\n", page, port),
      fmt::format("GET {} HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", page, port + 1),
      fmt::format("GET {0} HTTP/1.1\r\nHost: localhost:{1}\r\nHost: localhost:{1}\r\n\r\n", page, port),
      post_token(server, "token", "Origin: https://evil.example\r\n"),
      post_token(server, "token", fmt::format("Origin: http://localhost:{}\r\nOrigin: null\r\n", port)),
      post_token(server, " \r\n\t "),
      post_token(server, std::string(8192, 't')),
      post_token(server, std::string(20000, 't')),
      fmt::format("POST /google/{}/token HTTP/1.1\r\nHost: localhost:{}\r\n\r\ntoken", server.nonce, port),
  };
  for (const auto& request : refused) EXPECT_EQ(ask(port, request), kNotHere) << request.substr(0, 120);
  // A head longer than the reader's maximum, or a request line with no path, is closed without any
  // reply.
  EXPECT_EQ(ask(port, "GET /" + std::string(HttpRequestReader::kMaxHead, 'a')), "") << "closed, no reply";
  EXPECT_EQ(ask(port, "GET\r\n\r\n"), "") << "closed, no reply";
  EXPECT_TRUE(events.all().empty());

  // The link back from an e-mail: the signed-in page, the whole URL, and the end.
  const auto back = fmt::format("/signin/{}?mode=signIn&oobCode=x%2By", server.nonce);
  EXPECT_EQ(ask(port, fmt::format("GET {} HTTP/1.1\r\nHOST: LOCALHOST:{}\r\n\r\n", back, port)), kSignedInReply);
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_EQ(events.all(), std::vector<std::string>{fmt::format(
                              R"(cloud-sign-in {{"kind":"link","url":"http://localhost:{}{}"}})", port, back)});
  // A link back ends the server, so the page is no longer reachable.
  EXPECT_EQ(ask(port, get(server, page)), "<refused>");

  // Google: the token, trimmed; a POST from the page's own origin.
  server = service.listen(kConfig, events.emitter()).value();
  // A POST carrying its own page's Origin is accepted, and the surrounding whitespace is trimmed
  // from the token.
  EXPECT_EQ(
      ask(server.port, post_token(server, "  id.token\n", fmt::format("Origin: http://localhost:{}\r\n", server.port))),
      kOk);
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_EQ(events.all().back(), R"(cloud-sign-in {"kind":"google","idToken":"id.token"})");
}

TEST(SignInServer, TheSignInPageKeepsTheConfigurationInsideItsScript) {
  const auto page = google_sign_in_page(kConfig, "/google/abc/token");
  const std::string config =
      R"x(initializeApp({"apiKey":"key\u003c/script>\u003cscript>alert(1)","authDomain":"demo.example",)x"
      R"x("projectId":"demo","appId":"1:2:web:3"}))x";
  EXPECT_NE(page.find(config), std::string::npos);
  // find and rfind agree, so the page holds at most one closing script tag.
  EXPECT_EQ(page.find("</script>"), page.rfind("</script>")) << "one script, ended once";
  EXPECT_NE(page.find("https://www.gstatic.com/firebasejs/12.19.0/firebase-app.js"), std::string::npos);
  EXPECT_NE(page.find("https://www.gstatic.com/firebasejs/12.19.0/firebase-auth.js"), std::string::npos);
  // The page posts the token to exactly the path it was given.
  const std::string post = R"x(fetch("/google/abc/token", { method: "POST", body: token }))x";
  EXPECT_NE(page.find(post), std::string::npos);
  EXPECT_NE(page.find(R"(<button id="go">Continue with Google</button>)"), std::string::npos);
}

TEST(SignInServer, ATricklingClientIsClosedAtItsDeadlineWhileOthersAreServed) {
  // The first limit is used here as the time a connection has to finish its request: 500 ms.
  SignInService service(SignInLimits{500ms});
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  auto slow = connect_to(server.port);
  send_text(slow.get(), "GET /");
  // One byte every 50 ms for 15 rounds runs to 750 ms. The client keeps sending, but it still
  // passes the deadline, so the deadline counts from the connection's start and not from its last
  // byte.
  std::thread trickle([fd = slow.get()] {
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(50ms);
      send_text(fd, "a");
    }
  });
  // Another client is answered while the slow one is still open.
  auto next = ask(server.port, get(server, fmt::format("/google/{}/x", server.nonce)));
  EXPECT_EQ(next, kNotHere);
  EXPECT_EQ(read_to_end(slow.get(), 2s), "") << "closed without a reply";
  // The thread is joined before `slow` closes its fd; writes after the server's close fail
  // quietly.
  trickle.join();
  service.stop();
}

// Connections that say nothing (a browser opens some ahead of need) do not
// hold up the one that asks: it is answered while they are still open, far
// inside their deadline, however many there are.
TEST(SignInServer, SilentConnectionsDoNotHoldUpARequest) {
  // A two-minute deadline means any prompt answer here cannot come from a connection timing out.
  SignInService service(SignInLimits{std::chrono::minutes(2)});
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 10; ++i) silent.push_back(connect_to(server.port));
  // A request begun and not finished keeps its place too.
  auto begun = connect_to(server.port);
  send_text(begun.get(), "GET /google/");
  // A refused route and then the page are both answered despite the open connections.
  EXPECT_EQ(ask(server.port, get(server, fmt::format("/google/{}/x", server.nonce))), kNotHere);
  auto page = ask(server.port, get(server, fmt::format("/google/{}", server.nonce)));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 80);

  pollfd p{silent.back().get(), POLLIN, 0};
  // A zero-timeout poll returns 0 only when the socket has nothing to read and no hangup, so the
  // newest silent connection is still open. The message prints only if it was closed.
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the newest silent connection was closed";
  // Completes "GET /google/" into the page request; the reply must equal the one the page got.
  send_text(begun.get(), fmt::format("{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", server.nonce, server.port));
  EXPECT_EQ(read_to_end(begun.get()), page) << "the begun request is finished and answered";
  service.stop();
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_TRUE(events.all().empty());
}

// A length that could be read two ways gets 400, and the server goes on.
TEST(SignInServer, RequestsOfUncertainLengthAreRefused) {
  SignInService service;
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  // 400 reply; "Bad request." is 12 bytes.
  const std::string bad =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n"
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\nBad request.";
  const std::string requests[] = {
      post_token(server, "id.token", "Content-Length: 8\r\n"),
      post_token(server, "id.token", "Transfer-Encoding: chunked\r\n"),
  };
  for (const auto& request : requests) EXPECT_EQ(ask(server.port, request), bad) << request;
  // A well-formed token afterwards is accepted, so the 400 replies did not end the server.
  EXPECT_EQ(ask(server.port, post_token(server, "id.token")), kOk);
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_EQ(events.all(), std::vector<std::string>{R"(cloud-sign-in {"kind":"google","idToken":"id.token"})"});
}

// A browser whose sign-in was under way when the app stopped listening is
// never told it is signed in, and the app hears nothing of it: the request
// is told, once it is whole, that the sign-in has ended. A connection that
// had sent nothing is closed, and the port refuses new ones.
TEST(SignInServer, ASignInThatArrivesAfterAStopIsToldItHasEnded) {
  // 410 reply with its 72-byte body.
  const std::string ended =
      "HTTP/1.1 410 Gone\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 72\r\n"
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n"
      "This sign-in has ended. Nothing was signed in: start again from Tessaly.";
  SignInService service(SignInLimits{std::chrono::minutes(2)});
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  auto link = connect_to(server.port);
  // The link's head has no closing blank line, and the token request lacks its last 3 bytes, so
  // both are unfinished at the stop.
  send_text(link.get(), fmt::format("GET /signin/{} HTTP/1.1\r\n", server.nonce));
  const std::string token = post_token(server, "id.token");
  auto posted = connect_to(server.port);
  send_text(posted.get(), token.substr(0, token.size() - 3));
  auto silent = connect_to(server.port);
  // Answered only once the server has taken the earlier connections.
  EXPECT_EQ(ask(server.port, get(server, "/elsewhere")), kNotHere);
  service.stop();
  // After `stop` the port refuses new connections.
  EXPECT_TRUE(refuses_within(server.port, 2s));
  EXPECT_EQ(read_to_end(silent.get()), "") << "closed unanswered";
  // Finishing the token request after the stop gets 410 and no event.
  send_text(posted.get(), token.substr(token.size() - 3));
  EXPECT_EQ(read_to_end(posted.get()), ended);
  // The link back, once its head is whole, gets 410 too.
  send_text(link.get(), fmt::format("Host: 127.0.0.1:{}\r\n\r\n", server.port));
  EXPECT_EQ(read_to_end(link.get()), ended);
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_TRUE(events.all().empty());
}

// Another user of the computer holds every place with connections that each
// sent a byte; their deadline is far off. The page's own request is still
// answered, in place of the connection that has sent least for its time.
TEST(SignInServer, ConnectionsThatEachSentAByteDoNotCrowdOutThePage) {
  // Each of the 8 connections sends one byte, so none of them counts as silent.
  SignInService service(SignInLimits{std::chrono::minutes(2)});
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  std::vector<UniqueFd> crowd;
  for (int i = 0; i < 8; ++i) {
    crowd.push_back(connect_to(server.port));
    send_text(crowd.back().get(), "G");
  }
  // Time for the server to have read every byte: none of them is silent.
  std::this_thread::sleep_for(300ms);
  auto page = ask(server.port, get(server, fmt::format("/google/{}", server.nonce)));
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page.substr(0, 80);
  // One of them gave way; the others are still being read.
  int closed = 0;
  for (const auto& fd : crowd) {
    pollfd p{fd.get(), POLLIN, 0};
    // A zero-timeout poll returns 1 for a closed connection (end of stream is readable) and 0 for
    // one still open, so the sum counts the closed ones.
    closed += ::poll(&p, 1, 0);
  }
  EXPECT_EQ(closed, 1);
  // The remaining connections are closed before the stop.
  crowd.clear();
  service.stop();
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_TRUE(events.all().empty());
}

TEST(SignInServer, StopAndANewerListenEndAServerWithoutAnEvent) {
  SignInService service;
  Events events;
  auto first = service.listen(kConfig, events.emitter()).value();
  // A second listen ends the first server; its port and nonce differ from the first.
  auto second = service.listen(kConfig, events.emitter()).value();
  EXPECT_NE(first.port, second.port);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_TRUE(refuses_within(first.port, 2s));
  // The older server's routes are gone with it; the newer one serves.
  EXPECT_EQ(ask(second.port, get(second, fmt::format("/signin/{}", first.nonce))), kNotHere);

  service.stop();
  EXPECT_TRUE(refuses_within(second.port, 2s));
  EXPECT_TRUE(service.wait_until_idle(2s));
  EXPECT_TRUE(events.all().empty());
}

TEST(SignInServer, EndsByItselfAtTheEndOfItsLifetime) {
  // The second limit is used as the server's lifetime: one second. Waiting three seconds for idle
  // allows for it to run out.
  SignInService service(SignInLimits{1s, std::chrono::seconds(1)});
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  EXPECT_TRUE(service.wait_until_idle(3s));
  // A refused connection leaves the reset fd at -1.
  EXPECT_EQ(connect_to(server.port).get(), -1);
  EXPECT_TRUE(events.all().empty());
}

TEST(SignInServer, IPv6LoopbackIsHeldOnTheSamePort) {
  UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_loopback;
  // Binding to the IPv6 loopback with port 0 checks that IPv6 loopback exists here; the test is
  // skipped if it does not.
  if (probe.get() < 0 || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  // The probe socket is closed before the service binds.
  probe.reset();

  SignInService service;
  Events events;
  auto server = service.listen(kConfig, events.emitter()).value();
  // A bracketed IPv6 Host on the server's port is accepted like the IPv4 forms.
  auto request = fmt::format("GET /signin/{} HTTP/1.1\r\nHost: [::1]:{}\r\n\r\n", server.nonce, server.port);
  EXPECT_EQ(ask(server.port, request, true), kSignedInReply);
  EXPECT_TRUE(service.wait_until_idle(2s));
  // The link back over IPv6 gives exactly one event.
  EXPECT_EQ(events.all().size(), 1u);
}

}  // namespace
}  // namespace tessaly
