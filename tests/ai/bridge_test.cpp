// The bridge through its socket: request bytes in, reply bytes out, and what
// it does with clients that break its rules.
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <thread>
#include <vector>

#include "ai/bridge_limits.h"
#include "ai/bridge_socket.h"
#include "ai/fts_terms.h"
#include "ai/mcp_server/bridge_client.h"
#include "core/unique_fd.h"
#include "documents/pages.h"
#include "documents/library.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

UniqueFd connect_to(const fs::path& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the bridge writes until it closes, or nullopt when nothing
// closes the connection within the wait.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds wait = 5000ms) {
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

class BridgeSocket : public ::testing::Test {
 protected:
  BridgeSocket() : store_(&lib.store(), [](Store*) {}) {}

  void start(BridgeLimits limits = {}) {
    auto started = McpBridge::start(store_, lib.folder(), limits);
    ASSERT_TRUE(started) << started.error();
    bridge_ = std::move(*started);
  }

  fs::path socket_path() const { return lib.folder() / "mcp.sock"; }

  // The reply to one request written whole; the write side is closed after
  // it, so a request without a line feed ends there.
  std::string exchange(std::string_view request) {
    UniqueFd fd = connect_to(socket_path());
    EXPECT_GE(fd.get(), 0);
    send_all(fd.get(), request);
    ::shutdown(fd.get(), SHUT_WR);
    return read_to_end(fd.get()).value_or("<no close>");
  }

  // A library of two documents with pages, facts of every status, an event
  // and contacts, with values of each storage class in the snapshot's columns.
  void fill() {
    lib.exec(R"sql(
      insert into folders (id, area, name) values ('f1', 'Identity', 'Passports');
      insert into documents (id, title, file_name, size_bytes, sha256, stored_path, area, doc_type, added_at, folder_id)
        values ('d1', 'Tax return 2023', 'tax.pdf', 1, 'h1', 'p1', 'Money', 'tax', '2024-01-02T00:00:00Z', 'f1'),
               ('d2', cast(x'41ff42' as text), 'b.pdf', 1, 'h2', 'p2', x'00', null, '2024-01-01T00:00:00Z', null);
    )sql");
    ASSERT_TRUE(save_reading_pages(lib.store(), "d1", {"Income tax for Müller", "Refund of tax"}, "text"));
    lib.exec(R"sql(
      update documents set page_count = 9e999 where id = 'd2';
      insert into pages (document_id, page, text) values ('d2', 0, 'the page numbered zero');
      insert into page_rows (page_rowid, document_id) values (last_insert_rowid(), 'd2');
      insert into facts (id, document_id, label, value, page, status, created_at) values
        ('fa1', 'd1', 'IBAN', 'DE89 3704 0044', 1.5, 'approved', '2024-01-01T00:00:00Z'),
        ('fa2', 'd1', 'Name', 'pending one', 1, 'pending', '2024-01-01T00:00:00Z'),
        ('fa3', 'd2', 'Id', 'X1', null, 'approved', '2024-01-01T00:00:00Z');
      insert into events (id, title, date, kind, document_id, notes)
        values ('e1', 'Renew passport', '2025-03-01', 'deadline', 'd1', 'bring a photo');
      insert into contacts (id, name, kind, phone, hidden) values
        ('c1', 'Anna', 'person', '+49 30 1234567', 0),
        ('c2', 'Hidden', 'person', '1', 1),
        ('c3', 'Bank', 'organisation', '2', 0);
    )sql");
  }

  testing::Library lib;
  std::shared_ptr<Store> store_;
  std::unique_ptr<McpBridge> bridge_;
};

TEST_F(BridgeSocket, RequestBytesToReplyBytes) {
  fill();
  start();
  const std::string unknown = "{\"error\":\"Unknown request.\"}\n";
  const std::string snapshot =
      R"({"ok":{"contacts":[{"address":null,"email":null,"idNumber":null,"name":"Anna","phone":"+49 30 1234567"}],)"
      R"("documents":[{"area":"Money","docType":"tax","folderName":"Identity › Passports","id":"d1","pageCount":2,)"
      R"("title":"Tax return 2023"},{"area":null,"docType":null,"folderName":null,"id":"d2","pageCount":null,)"
      R"("title":"A�B"}],"events":[{"date":"2025-03-01","documentId":"d1","id":"e1","kind":"deadline",)"
      R"("notes":"bring a photo","place":null,"time":null,"title":"Renew passport"}],)"
      R"("facts":[{"documentId":"d2","documentMime":null,"documentTitle":"A�B","id":"fa3","label":"Id","page":null,)"
      R"("status":"approved","value":"X1"},{"documentId":"d1","documentMime":null,"documentTitle":"Tax return 2023",)"
      R"("id":"fa1","label":"IBAN","page":1.5,"status":"approved","value":"DE89 3704 0044"}]}})"
      "\n";
  const struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"an empty line", "\n", unknown},
      {"not JSON", "hello\n", unknown},
      {"an array", "[{\"method\":\"snapshot\"}]\n", unknown},
      {"a string", "\"snapshot\"\n", unknown},
      {"a method that is a number", "{\"method\":5}\n", unknown},
      {"a method in other letter case", "{\"method\":\"Snapshot\"}\n", unknown},
      {"no method", "{\"name\":\"x\"}\n", unknown},
      {"two JSON texts on one line", "{\"method\":\"snapshot\"} {\"method\":\"snapshot\"}\n", unknown},
      {"white space around, bytes after the line feed ignored", " \t{\"method\":\"snapshot\"}\r\n[garbage", snapshot},
      {"no line feed before the end of the stream", "{\"method\":\"snapshot\"}", snapshot},
      {"only short words", "{\"method\":\"search\",\"query\":\"of a -- ..\"}\n", "{\"ok\":[]}\n"},
      {"no query", "{\"method\":\"search\"}\n", "{\"ok\":[]}\n"},
      {"search rows, keys in byte order", "{\"method\":\"search\",\"query\":\"müller\",\"extra\":1}\n",
       R"({"ok":[{"documentId":"d1","page":1,"snippet":"Income tax for [[Müller]]","title":"Tax return 2023"}]})"
       "\n"},
      {"a page", "{\"method\":\"page\",\"documentId\":\"d1\",\"page\":2}\n", "{\"ok\":\"Refund of tax\"}\n"},
      {"a page that is not there", "{\"method\":\"page\",\"documentId\":\"d1\",\"page\":3}\n", "{\"ok\":null}\n"},
      {"a page number in floating form is page 0", "{\"method\":\"page\",\"documentId\":\"d2\",\"page\":3.0}\n",
       "{\"ok\":\"the page numbered zero\"}\n"},
      {"a page number as text is page 0", "{\"method\":\"page\",\"documentId\":\"d2\",\"page\":\"3\"}\n",
       "{\"ok\":\"the page numbered zero\"}\n"},
      {"a page number past 2^63 - 1 is page 0",
       "{\"method\":\"page\",\"documentId\":\"d2\",\"page\":9223372036854775808}\n",
       "{\"ok\":\"the page numbered zero\"}\n"},
      {"no document id", "{\"method\":\"page\",\"page\":1}\n", "{\"ok\":null}\n"},
      {"a byte-order mark before the object", "\xEF\xBB\xBF{\"method\":\"snapshot\"}\n", unknown},
      {"nesting the bridge takes",
       "{\"method\":\"page\",\"x\":" + std::string(127, '[') + std::string(127, ']') + "}\n", "{\"ok\":null}\n"},
      {"nesting past 128 levels", "{\"method\":\"page\",\"x\":" + std::string(128, '[') + std::string(128, ']') + "}\n",
       unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.request), c.reply) << c.what;
}

// A library written before its bounds (or by another program) may hold a
// value of megabytes: the snapshot is still given, with the value cut.
TEST_F(BridgeSocket, TheSnapshotCutsALongValueAndSaysSo) {
  fill();
  lib.exec("update events set notes = 'Bring ' || replace(hex(zeroblob(2000000)), '00', 'ab') where id = 'e1'");
  start();
  auto reply = nlohmann::json::parse(exchange("{\"method\":\"snapshot\"}\n"));
  ASSERT_TRUE(reply.contains("ok")) << reply.dump().substr(0, 300);
  const auto notes = reply["ok"]["events"][0]["notes"].get<std::string>();
  EXPECT_EQ(
      notes, "Bring " + [] {
        std::string ab;
        while (ab.size() < kOverviewValueChars - 7) ab += "ab";
        return ab.substr(0, kOverviewValueChars - 7);
      }() + "\u2026");
  EXPECT_EQ(reply["ok"]["notice"],
            "1 value was too long to give whole: each shows its first 999 characters and ends with \u2026.");
  EXPECT_EQ(reply["ok"]["events"][0]["title"], "Renew passport");
}

TEST_F(BridgeSocket, SearchKeepsTwelveBestRows) {
  std::vector<std::string> pages(20, "receipt for a lamp");
  pages[7] = "receipt receipt receipt";
  lib.exec(
      "insert into documents (id, title, file_name, size_bytes, sha256, stored_path) "
      "values ('d', 'Receipts', 'r.txt', 1, 'h', 'p')");
  ASSERT_TRUE(save_reading_pages(lib.store(), "d", pages, "text"));
  start();
  auto reply = nlohmann::json::parse(exchange("{\"method\":\"search\",\"query\":\"receipts lamp\"}\n"));
  ASSERT_EQ(reply["ok"].size(), 12u);
  // "receipts" matches nothing as a prefix; "lamp" matches 19 pages.
  EXPECT_NE(reply["ok"][0]["page"], 8);
  reply = nlohmann::json::parse(exchange("{\"method\":\"search\",\"query\":\"rec\"}\n"));
  EXPECT_EQ(reply["ok"][0]["page"], 8);  // the page with the most matches first
}

TEST_F(BridgeSocket, HelloRegistersAndCounts) {
  start();
  EXPECT_EQ(exchange("{\"method\":\"hello\",\"name\":\"Claude\"}\n"), "{\"ok\":\"facts\"}\n");
  EXPECT_EQ(lib.scalar("select calls || ' ' || (last_used is not null) from ai_apps where name = 'Claude'"), "1 1");
  lib.exec("update ai_apps set level = 'search' where name = 'Claude'");
  EXPECT_EQ(exchange("{\"method\":\"hello\",\"name\":\"Claude\"}\n"), "{\"ok\":\"search\"}\n");
  EXPECT_EQ(lib.scalar("select calls from ai_apps where name = 'Claude'"), "2");
  // Any other method leaves the count alone; a missing or non-text name is "unknown".
  exchange("{\"method\":\"snapshot\"}\n");
  EXPECT_EQ(lib.scalar("select calls from ai_apps where name = 'Claude'"), "2");
  EXPECT_EQ(exchange("{\"method\":\"hello\",\"name\":7}\n"), "{\"ok\":\"facts\"}\n");
  EXPECT_EQ(lib.scalar("select calls from ai_apps where name = 'unknown'"), "1");
}

TEST_F(BridgeSocket, AnAppNameIsBounded) {
  start();
  const std::string at_bound = "Ä" + std::string(kMaxAiAppNameChars - 1, 'x');  // 201 bytes, 200 characters
  const std::string refused = "{\"error\":\"The AI app's name is longer than 200 characters.\"}\n";
  const struct {
    std::string name;
    std::string reply;
  } cases[] = {
      {at_bound, "{\"ok\":\"facts\"}\n"},
      {at_bound + "x", refused},
      {std::string(1 << 19, 'n'), refused},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exchange(nlohmann::json{{"method", "hello"}, {"name", c.name}}.dump() + "\n"), c.reply) << c.name.size();
  EXPECT_EQ(lib.count("select count(*) from ai_apps"), 1) << "only the name within the bound is stored";
}

// A line of nothing but brackets once ended the whole application from the
// connection's thread; the bridge refuses it and goes on serving.
TEST_F(BridgeSocket, DeepNestingIsRefusedAndTheBridgeLivesOn) {
  start();
  for (std::size_t levels : {std::size_t{100'000}, std::size_t{200'000}, std::size_t{500'000}}) {
    for (const char* shape : {"[]", "{}"}) {
      std::string line;
      if (shape[0] == '[')
        line = std::string(levels, '[') + std::string(levels, ']');
      else
        for (std::size_t i = 0; i < levels; ++i) line += "{\"a\":";
      if (shape[0] == '{') line += "1" + std::string(levels, '}');
      if (line.size() > kMaxBridgeRequestBytes) continue;
      EXPECT_EQ(exchange(line + "\n"), "{\"error\":\"Unknown request.\"}\n") << levels << shape;
    }
  }
  EXPECT_EQ(exchange("{\"method\":\"hello\"}\n"), "{\"ok\":\"facts\"}\n");
}

TEST_F(BridgeSocket, DatabaseErrorIsAnErrorReply) {
  start();
  lib.exec("drop table contacts");
  EXPECT_EQ(exchange("{\"method\":\"snapshot\"}\n"), "{\"error\":\"no such table: contacts\"}\n");
  lib.exec("drop table ai_apps");
  EXPECT_EQ(exchange("{\"method\":\"hello\"}\n"), "{\"error\":\"no such table: ai_apps\"}\n");
}

TEST(FtsQueryTerms, CutAtWhatIsNeitherLetterNorNumber) {
  const struct {
    const char* query;
    std::vector<std::string> terms;
  } cases[] = {
      {"tax-return 2023 of Müller", {"\"tax\"*", "\"return\"*", "\"2023\"*", "\"Müller\"*"}},
      {"O'Brien's café, café", {"\"Brien\"*", "\"café\"*", "\"café\"*"}},
      {"日本語 ab 東京", {"\"日本語\"*"}},  // three scalar values, though nine bytes; two are too few
      {"x²³ ½¾¼ Ⅻ", {"\"x²³\"*", "\"½¾¼\"*"}},
      {"\"quoted\"* OR NEAR(a b)", {"\"quoted\"*", "\"NEAR\"*"}},
      {"a1 — ..", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query_terms(c.query), c.terms) << c.query;

  // A pasted text searches its first distinct words only, as the document search does.
  std::string pasted;
  for (int i = 0; i < 100; ++i) pasted += "word" + std::to_string(i) + " ";
  auto terms = fts_query_terms(pasted);
  ASSERT_EQ(terms.size(), kMaxSearchTerms);
  EXPECT_EQ(terms.back(), "\"word63\"*");
}

TEST_F(BridgeSocket, ClientsThatBreakTheLimitsGetNoReply) {
  BridgeLimits limits;
  limits.max_request = 64;
  limits.read_deadline = 400ms;
  start(limits);

  // Exactly at the limit is served; one byte more is closed unanswered.
  std::string fits = "{\"method\":\"snapshot\"}";
  fits.resize(64, ' ');
  EXPECT_EQ(exchange(fits + "\n").substr(0, 6), "{\"ok\":");
  EXPECT_EQ(exchange(fits + " \n"), "");
  EXPECT_EQ(exchange("{\"method\":\"hello\",\"name\":\"\xff\"}\n"), "") << "bytes that are not UTF-8";

  // A client that trickles bytes in meets one deadline for the whole line,
  // not a time-out per read; meanwhile the Store is free.
  UniqueFd slow = connect_to(socket_path());
  const auto began = std::chrono::steady_clock::now();
  std::optional<std::string> got;
  std::thread reader([&] { got = read_to_end(slow.get(), 3000ms); });
  for (int i = 0; i < 8; ++i) {
    send_all(slow.get(), " ");
    EXPECT_EQ(lib.count("select count(*) from documents"), 0);
    std::this_thread::sleep_for(100ms);
  }
  reader.join();
  EXPECT_EQ(got, std::optional<std::string>("")) << "closed without a reply";
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2000ms);

  // A client that sends nothing at all is closed at the same deadline.
  UniqueFd silent = connect_to(socket_path());
  EXPECT_EQ(read_to_end(silent.get(), 3000ms), std::optional<std::string>(""));
}

// A client that asks is answered at once however many connections sit
// silent: their deadline is far off here, so only a bridge that reads them
// all side by side, and lets the silent ones give way at the cap, answers
// within the wait. The newest silent ones are still open afterwards.
TEST_F(BridgeSocket, SilentConnectionsHoldNoOneUp) {
  BridgeLimits limits;
  limits.read_deadline = std::chrono::minutes(10);
  start(limits);
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(connect_to(socket_path()));
    ASSERT_GE(silent.back().get(), 0) << i;
  }
  UniqueFd asker = connect_to(socket_path());
  send_all(asker.get(), "{\"method\":\"hello\"}\n");
  EXPECT_EQ(read_to_end(asker.get(), 30s), std::optional<std::string>("{\"ok\":\"facts\"}\n"));
  pollfd p{silent.back().get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the newest silent connection was closed";
}

// At the cap the connection that has sent nothing gives way first, then the
// one that has sent least for its time; a begun request that keeps its
// place is answered once it is whole.
TEST_F(BridgeSocket, AtTheCapTheConnectionThatSentLeastGivesWay) {
  BridgeLimits limits;
  limits.max_connections = 2;
  limits.read_deadline = std::chrono::minutes(10);
  start(limits);
  const std::string hello = "{\"method\":\"hello\"}\n";
  const std::optional<std::string> answer("{\"ok\":\"facts\"}\n");
  UniqueFd slow = connect_to(socket_path());
  send_all(slow.get(), "{");
  UniqueFd silent = connect_to(socket_path());
  EXPECT_EQ(exchange(hello), *answer);
  EXPECT_EQ(read_to_end(silent.get()), std::optional<std::string>("")) << "closed unanswered";

  UniqueFd begun = connect_to(socket_path());
  send_all(begun.get(), "{\"method\":");
  EXPECT_EQ(exchange(hello), *answer);
  EXPECT_EQ(read_to_end(slow.get()), std::optional<std::string>("")) << "older, and fewer bytes";
  send_all(begun.get(), "\"hello\"}\n");
  EXPECT_EQ(read_to_end(begun.get()), answer);
}

TEST_F(BridgeSocket, PeerOfAnotherUserIsClosedUnanswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  start();
  // Open the way through the file modes, so that only the peer check stands.
  ASSERT_EQ(::chmod(lib.folder().parent_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(lib.folder().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(socket_path().c_str(), 0666), 0);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the parent has threads.
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    const char request[] = "{\"method\":\"snapshot\"}\n";
    // The bridge may have closed the connection already: then the send fails.
    (void)::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    char buffer[256];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) (void)!::write(pipe_fds[1], buffer, static_cast<std::size_t>(n));
    ::_exit(n > 0 ? 1 : 0);  // the end of the stream, or a reset: no reply either way
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  char leaked[256];
  const ssize_t n = ::read(pipe_fds[0], leaked, sizeof leaked);
  ::close(pipe_fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(n, 0) << std::string(leaked, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  EXPECT_EQ(exchange("{\"method\":\"hello\"}\n"), "{\"ok\":\"facts\"}\n") << "our own user is still served";
}

TEST_F(BridgeSocket, AStaleSocketIsReplacedOwnerOnly) {
  {
    UniqueFd old(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(old.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }  // bound and closed: nobody listens, as after a crash
  start();
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(exchange("{\"method\":\"hello\"}\n"), "{\"ok\":\"facts\"}\n");

  bridge_.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_path()))) << "the socket file goes with the bridge";
}

TEST_F(BridgeSocket, ALiveBridgeIsLeftAlone) {
  start();
  auto second = McpBridge::start(store_, lib.folder());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "MCP socket: another Tessaly is serving this library at " + socket_path().string());
  EXPECT_EQ(exchange("{\"method\":\"hello\"}\n"), "{\"ok\":\"facts\"}\n") << "the first bridge still answers";
}

TEST_F(BridgeSocket, StartFailuresAreReportedWithoutABridge) {
  // Anything at the path that is not a socket is never removed, and the
  // line says what is in the way.
  const fs::path elsewhere = lib.folder() / "elsewhere";
  testing::write_text(elsewhere, "someone's file");
  const struct {
    const char* kind;
    std::function<void(const fs::path&)> make;
  } in_the_way[] = {
      {"a file", [](const fs::path& p) { testing::write_text(p, "not a socket"); }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
  };
  for (const auto& c : in_the_way) {
    c.make(socket_path());
    auto started = McpBridge::start(store_, lib.folder());
    ASSERT_FALSE(started) << c.kind;
    EXPECT_EQ(started.error(), fmt::format("MCP socket: {} is in the way at {}; AI apps cannot connect until it is "
                                           "moved away",
                                           c.kind, socket_path().string()));
    EXPECT_TRUE(fs::exists(fs::symlink_status(socket_path()))) << c.kind << " is left in place";
    fs::remove(socket_path());
  }
  EXPECT_EQ(testing::read_text(elsewhere), "someone's file");
}

// A library whose path is longer than a socket address takes is served all
// the same, bound and reached through its folder; where the system offers
// no such way (no /proc), both ends say why there is no bridge.
TEST_F(BridgeSocket, ALibraryPathTooLongForASocketAddress) {
  const fs::path deep = lib.folder() / std::string(120, 'x');
  fs::create_directories(deep);
  const fs::path socket = deep / "mcp.sock";
  {
    auto started = McpBridge::start(store_, deep);
    ASSERT_TRUE(started) << started.error();
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto asked = mcp::SocketBridge(socket).ask({{"method", "hello"}, {"name", "Long"}});
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(*asked, "facts");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the socket file goes with the bridge";

  // Without /proc: in a mount namespace of its own, where /proc is empty.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hide /proc";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
      ::_exit(2);
    auto started = McpBridge::start(store_, deep);
    auto asked = mcp::SocketBridge(socket).ask({{"method", "hello"}});
    const std::string said = (started ? std::string("<started>") : started.error().text) + "\n" +
                             (asked ? std::string("<answered>") : asked.error().text);
    (void)!::write(pipe_fds[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[1024];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace to be had here";
  const std::string why = fmt::format(
      "the AI bridge could not start because the library's path is too long for a socket ({} bytes, at most 107)",
      socket.native().size());
  EXPECT_EQ(said, "MCP socket: " + why + "\nTessaly can't be reached: " + why +
                      ". Move the library to a folder with a shorter path.");
}

}  // namespace
}  // namespace tessaly
