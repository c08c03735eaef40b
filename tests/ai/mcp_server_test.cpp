// tessaly-mcp's protocol against a fake bridge, its masking, and its side of
// the socket against bridges that fail.
#include "ai/mcp_server/mcp_server.h"

#include <sys/socket.h>
#include <unistd.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "ai/bridge_limits.h"
#include "ai/mcp_server/masking.h"
#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace tessaly::mcp {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Records every request in `asked` before answering through `answer`, which tests replace to feign
// failures or odd rows. `level` is what hello returns, and the server treats that as the client's
// access level.
struct FakeBridge : Bridge {
  std::vector<json> asked;
  std::string level = "search";
  // `level` is read on each hello, so changing it between calls takes effect at once. Search gives
  // one hit, and page has text only for page 2. Any other method, such as snapshot, gets a library
  // whose facts, contacts and events let masking be checked.
  std::function<Result<json>(const json&)> answer = [this](const json& request) -> Result<json> {
    const auto method = request["method"].get<std::string>();
    if (method == "hello") return json(level);
    if (method == "search") return json::parse(R"([{"documentId":"d1","page":2,"snippet":"[[tax]]","title":"T"}])");
    // Any page but 2 yields null, which the server reports as a tool error naming the document and
    // page.
    if (method == "page") return request["page"] == 2 ? json("page two") : json(nullptr);
    return json::parse(R"({"contacts":[{"address":"12 Long Street","email":"anna@example.org","idNumber":null,
      "name":"Anna Smith","phone":"+49 30 1234567"}],"documents":[{"id":"d1","title":"T"}],
      "events":[{"id":"e1","title":"Renew passport 123456789","date":"2025-03-01"}],
      "facts":[{"id":"f1","label":"IBAN","value":"DE89 3704 0044 0532 0130 00"},
               {"id":"f2","label":"n","value":1234567890}]})");
  };
  Result<json> ask(const json& request) override {
    // The request is stored before `answer` runs, so `asked` also holds requests whose answer
    // fails.
    asked.push_back(request);
    return answer(request);
  }
  // Method names of the bridge requests in the order they were made, for comparing whole
  // sequences.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& r : asked) out.push_back(r["method"]);
    return out;
  }
};

// Feeds McpServer one line at a time with no transport. Members are built in declaration order, so
// `bridge` exists before `server` is constructed from it. Swapping the two lines would hand the
// server an unbuilt bridge.
class McpProtocol : public ::testing::Test {
 protected:
  // The reply to one line, parsed; null when there is none.
  json send(const std::string& line) {
    // An empty optional means the line gets no reply, as for notifications, responses and blank
    // lines.
    auto reply = server.handle_line(line);
    if (!reply) return nullptr;
    // Each reply must be exactly one line: its only newline is the last character, so replies can
    // be split on newlines.
    EXPECT_TRUE(reply->ends_with("\n"));
    EXPECT_EQ(reply->find('\n'), reply->size() - 1) << "one line per message";
    return json::parse(*reply);
  }
  // Every request reuses id 1 unless told otherwise; this works because each reply comes back
  // before the next line is sent.
  json request(const std::string& method, const json& params = json::object(), json id = 1) {
    return send(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
  }
  json call(const std::string& tool, const json& arguments = json::object()) {
    // Only `result` is returned, because the tool outcomes checked here, errors included, sit
    // inside it with `isError`.
    return request("tools/call", {{"name", tool}, {"arguments", arguments}})["result"];
  }
  // The initialized notification must get no reply. It is also where the server first asks the
  // bridge for hello, as the next tests show. Passing no name leaves `clientInfo` out.
  void initialize(std::optional<std::string> name) {
    json params = {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}};
    if (name) params["clientInfo"] = {{"name", *name}, {"version", "1"}};
    request("initialize", params);
    EXPECT_EQ(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), nullptr);
  }

  FakeBridge bridge;
  McpServer server{bridge};
};

// Lines that fail to parse get id null, while a request of the wrong shape keeps its id when it
// has one (id 3). Before any initialize, a top-level array is an Invalid Request. Notifications,
// responses and blank lines get nothing back.
TEST_F(McpProtocol, MessagesAndTheirReplies) {
  const struct {
    const char* line;
    const char* reply;  // "" for none
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"a-7","method":"ping"})", R"({"id":"a-7","jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":2,"jsonrpc":"2.0"})"},
      {"{not json", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":7})",
       R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"delete_everything"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: delete_everything"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", ""},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", ""},
      {"  \r", ""},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
       "[[[[[[[[[[[[["
       "[",
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
  };
  // Replies are compared as parsed JSON, so the order of keys in the reply text does not matter.
  for (const auto& c : cases) {
    json got = send(c.line);
    EXPECT_EQ(got, *c.reply ? json::parse(c.reply) : json(nullptr)) << c.line;
  }
  // The server answered every line itself, the unknown tool included, without asking the bridge.
  EXPECT_TRUE(bridge.asked.empty());
}

// A supported revision is echoed back. An unknown one, or none at all, gets the newest revision in
// the table; for example 2024-10-07 is answered with 2025-11-25.
TEST_F(McpProtocol, InitializeAnswersTheRevisionItSpeaks) {
  const struct {
    json asked;
    const char* answered;
  } cases[] = {
      {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
      {"2024-11-05", "2024-11-05"}, {"2024-10-07", "2025-11-25"}, {nullptr, "2025-11-25"},
  };
  for (const auto& c : cases) {
    json params = {{"capabilities", json::object()}};
    if (!c.asked.is_null()) params["protocolVersion"] = c.asked;
    json result = request("initialize", params)["result"];
    EXPECT_EQ(result["protocolVersion"], c.answered) << c.asked;
    EXPECT_EQ(result["serverInfo"]["name"], "tessaly");
    EXPECT_TRUE(result["capabilities"].contains("tools"));
  }
  // The tool list is fixed: three tools, each with object-typed input and output schemas.
  json tools = request("tools/list")["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  for (const auto& tool : tools) {
    EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
    EXPECT_EQ(tool["outputSchema"]["type"], "object") << tool["name"];
  }
  EXPECT_TRUE(bridge.asked.empty()) << "neither needs the application";
}

// Expected trace: initialized asks hello; library_overview asks hello then snapshot;
// search_library asks hello then search. Asking hello before each call means a level changed in
// the application applies to the very next call.
TEST_F(McpProtocol, HelloNamesTheClientOnceInitialisedAndBeforeEveryCall) {
  initialize("Claude");
  call("library_overview");
  call("search_library", {{"query", "tax"}});
  EXPECT_EQ(bridge.methods(), (std::vector<std::string>{"hello", "hello", "snapshot", "hello", "search"}));
  EXPECT_EQ(bridge.asked[0], json::parse(R"({"method":"hello","name":"Claude"})"));

  // A second server on the same bridge gets only the notification, with no initialize first, so it
  // has no client name and the hello has no `name` member.
  McpServer anonymous(bridge);
  bridge.asked.clear();
  (void)anonymous.handle_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(bridge.asked, (std::vector<json>{json::parse(R"({"method":"hello"})")})) << "no name: left out";
}

// Levels are matched exactly: "facts" allows only the overview, while "Search" and the empty
// string allow nothing.
TEST_F(McpProtocol, LevelsDecideWhichToolsRun) {
  initialize("Cursor");
  const struct {
    const char* level;
    bool search;
    bool overview;
  } cases[] = {
      {"search", true, true},   {"facts", false, true}, {"off", false, false},
      {"Search", false, false}, {"", false, false},
  };
  for (const auto& c : cases) {
    bridge.level = c.level;
    SCOPED_TRACE(c.level);
    for (const char* tool : {"search_library", "read_page", "library_overview"}) {
      const bool allowed = std::string_view(tool) == "library_overview" ? c.overview : c.search;
      bridge.asked.clear();
      // One argument set serves all three tools; members a tool does not use are ignored.
      json result = call(tool, {{"query", "tax"}, {"documentId", "d1"}, {"page", 2}});
      EXPECT_EQ(result.contains("isError"), !allowed) << tool;
      // An allowed call makes two bridge requests (hello and the tool's own); a refused call stops
      // after hello.
      EXPECT_EQ(bridge.asked.size(), allowed ? 2u : 1u) << tool << ": only hello when refused";
      // The refusal text names the client given at initialize.
      if (!allowed) EXPECT_NE(result["content"][0]["text"].get<std::string>().find("Cursor"), std::string::npos);
    }
  }
  bridge.level = "facts";
  // The refusal sentence names the client, the tools it may use, its level and the level that
  // would allow the call.
  EXPECT_EQ(call("search_library", {{"query", "tax"}})["content"][0]["text"],
            "Tessaly lets Cursor use only library_overview (its access level is \"facts\"), so search_library is not "
            "allowed. The user can give it the level \"search\" in Tessaly's settings.");
}

TEST_F(McpProtocol, ToolResultsCarryStructuredContentAndTheSameText) {
  initialize("Claude");
  // The rows sit under an object key in `structuredContent`, and `content[0].text` carries that
  // same object as JSON text.
  json search = call("search_library", {{"query", "tax"}});
  EXPECT_EQ(search["structuredContent"],
            json::parse(R"({"hits":[{"documentId":"d1","page":2,"snippet":"[[tax]]","title":"T"}]})"));
  EXPECT_EQ(json::parse(search["content"][0]["text"].get<std::string>()), search["structuredContent"]);
  // The bridge's search request carries only the method and the query.
  EXPECT_EQ(bridge.asked.back(), json::parse(R"({"method":"search","query":"tax"})"));

  // A page given as 2.0 counts as a whole number and comes back as the integer 2.
  EXPECT_EQ(call("read_page", {{"documentId", "d1"}, {"page", 2.0}})["structuredContent"],
            json::parse(R"({"documentId":"d1","page":2,"text":"page two"})"));
  json missing = call("read_page", {{"documentId", "d1"}, {"page", 3}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(missing["content"][0]["text"], "Document d1 has no page 3 with text in Tessaly.");

  // Each malformed argument gives a tool result with `isError` and a sentence naming the tool and
  // the argument, not a JSON-RPC error.
  const struct {
    json arguments;
    const char* tool;
    const char* error;
  } bad[] = {
      {json::object(), "search_library", "search_library needs a text `query`."},
      {{{"query", 5}}, "search_library", "search_library needs a text `query`."},
      {{{"documentId", "d1"}, {"page", "2"}}, "read_page", "read_page needs a whole number `page`."},
      {{{"documentId", "d1"}, {"page", 2.5}}, "read_page", "read_page needs a whole number `page`."},
      {{{"page", 2}}, "read_page", "read_page needs a text `documentId`."},
  };
  for (const auto& c : bad) {
    json result = call(c.tool, c.arguments);
    EXPECT_EQ(result["isError"], true) << c.arguments;
    EXPECT_EQ(result["content"][0]["text"], c.error) << c.arguments;
  }
}

// Fact values and contact address, email and phone are masked, while the name, null fields and
// event titles stay as they are. The number 1234567890 is masked as its ten-character text,
// keeping the last four digits: "••••••7890".
TEST_F(McpProtocol, TheOverviewMasksFactsAndContactDetails) {
  initialize("Claude");
  bridge.level = "facts";
  json overview = call("library_overview")["structuredContent"];
  EXPECT_EQ(overview["facts"][0]["value"], "•••• •••• •••• •••• ••30 00");
  EXPECT_EQ(overview["facts"][1]["value"], "••••••7890") << "a number is masked as its text";
  EXPECT_EQ(overview["contacts"][0],
            json::parse(R"({"address":"•• •••• ••reet","email":"••••@••••••e.org","idNumber":null,)"
                        R"("name":"Anna Smith","phone":"+•• •• •••4567"})"));
  EXPECT_EQ(overview["events"][0]["title"], "Renew passport 123456789") << "events stay in the clear";
}

// A library may hold values of megabytes and more rows than a client can
// take: the overview still answers, cut to its size, and says what it left out.
TEST_F(McpProtocol, AnOverviewTooLargeIsCutToItsSizeAndSaysSo) {
  initialize("Claude");
  // The default answer is kept so it can be restored for the closing check.
  const auto fits = bridge.answer;
  bridge.answer = [](const json& request) -> Result<json> {
    if (request["method"] == "hello") return json("facts");
    json events = json::array();
    // There are 40000 events with 100-character titles, plus one fact value of 5 << 20 = 5,242,880
    // characters. Either alone is far past the overview's size bound.
    for (int i = 0; i < 40000; ++i)
      events.push_back({{"id", "e" + std::to_string(i)}, {"title", std::string(100, 't')}});
    return json{{"documents", json::array()},
                {"facts", {{{"id", "f1"}, {"label", "Note"}, {"value", std::string(5 << 20, '7')}}}},
                {"events", std::move(events)},
                {"contacts", json::array()}};
  };
  json result = call("library_overview");
  ASSERT_FALSE(result.contains("isError")) << result;
  const json& overview = result["structuredContent"];
  // The dumped overview may exceed kMaxOverviewBytes by at most 1024 bytes.
  EXPECT_LE(overview.dump().size(), kMaxOverviewBytes + 1024);
  std::string masked_and_cut;
  // The long value comes back masked and cut to kOverviewValueChars characters:
  // kOverviewValueChars - 1 bullets, then an ellipsis as the last character.
  for (std::size_t i = 0; i + 1 < kOverviewValueChars; ++i) masked_and_cut += "\u2022";
  EXPECT_EQ(overview["facts"][0]["value"], masked_and_cut + "\u2026");
  // The event list is shortened from its end: more than 1000 rows remain but fewer than all 40000.
  EXPECT_GT(overview["events"].size(), 1000u);
  EXPECT_LT(overview["events"].size(), 40000u);
  EXPECT_EQ(overview["events"][0]["id"], "e0") << "the list keeps its first entries";
  const auto notice = overview["notice"].get<std::string>();
  // The notice counts the values that were cut and names the list that was shortened.
  EXPECT_NE(notice.find("1 value was too long to give whole"), std::string::npos) << notice;
  EXPECT_NE(notice.find("of the events are left out"), std::string::npos) << notice;

  // An overview that fits says nothing of the kind.
  bridge.answer = fits;
  EXPECT_FALSE(call("library_overview")["structuredContent"].contains("notice"));
}

// Masking covers letters and digits only, and only in texts with at least eight of them; the last
// four are kept. So "12345678" becomes "••••5678". In "Müller straße 12" there are fourteen
// letters and digits, and the last four kept are ß, e, 1 and 2. Masking works per character, not
// per byte. Punctuation and spaces stay, so "— · —" is unchanged.
TEST(Masking, EveryLetterAndDigitButTheLastFour) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Rome", "••••"},
      {"1234567", "•••••••"},  // fewer than eight: all of them
      {"12345678", "••••5678"},
      {"+1 (555) 010-9999", "+• (•••) •••-9999"},
      {"Müller straße 12", "•••••• ••••ße 12"},
      {"東京都千代田区丸の内", "••••••区丸の内"},
      {"— · —", "— · —"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_text(c.in), c.out) << c.in;
  // Null is passed through unmasked.
  EXPECT_EQ(mask_value(nullptr), json(nullptr));
}

TEST_F(McpProtocol, DeepNestingIsAParseErrorAndTheServerGoesOn) {
  // This is 200,000 levels of nesting. It must give an ordinary parse error, and the following
  // ping proves the server still answers afterwards.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  EXPECT_EQ(send(deep), json::parse(R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"));
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            json::parse(R"({"id":1,"jsonrpc":"2.0","result":{}})"));
}

// After initialize with 2025-03-26, an array is a batch. Its elements are answered in order and
// notifications add nothing, so an all-notification batch gets no reply at all. An empty array is
// a single Invalid Request, while non-object elements each get their own Invalid Request inside
// the reply array.
TEST_F(McpProtocol, BatchesUnderTheRevisionThatHasThem) {
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
  const struct {
    const char* line;
    std::string reply;  // "" for none
  } cases[] = {
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":"b","method":"ping"}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":"b","jsonrpc":"2.0","result":{}}])"},
      {R"([{"jsonrpc":"2.0","method":"notifications/cancelled"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
       R"([{"id":2,"jsonrpc":"2.0","result":{}}])"},
      {R"([{"jsonrpc":"2.0","method":"notifications/cancelled"}])", ""},
      {"[]", invalid},
      {"[1,[]]", "[" + invalid + "," + invalid + "]"},
      {R"([{"jsonrpc":"2.0","id":3,"method":"nope"}])",
       R"([{"error":{"code":-32601,"message":"Method not found: nope"},"id":3,"jsonrpc":"2.0"}])"},
  };
  // The revision from the latest initialize is kept by the server and decides how arrays are
  // treated; the initialize below switches it again.
  request("initialize", {{"protocolVersion", "2025-03-26"}});
  for (const auto& c : cases) EXPECT_EQ(send(c.line), c.reply.empty() ? json(nullptr) : json::parse(c.reply)) << c.line;

  // Under a later revision an array is a request of the wrong shape.
  request("initialize", {{"protocolVersion", "2025-06-18"}});
  EXPECT_EQ(send(cases[0].line), json::parse(invalid));
}

TEST_F(McpProtocol, RowsAreMadeToFitTheOutputSchema) {
  initialize("Claude");
  // Answers with rows whose fields have the wrong types, so the test can check how the server
  // fixes them to match the output schemas.
  bridge.answer = [this](const json& request) -> Result<json> {
    const auto method = request["method"].get<std::string>();
    if (method == "hello") return json(bridge.level);
    if (method == "search") return json::parse(R"([{"documentId":7,"page":2.0,"snippet":null,"title":5}])");
    return json::parse(R"({"documents":[{"id":"d1","pageCount":"3"}],"events":[],
      "facts":[{"id":"f1","documentId":"d1","page":1.5,"value":"x"},{"id":"f2","documentId":"d1","page":4.0},
               {"id":"f3","documentId":"d1","page":"2"},{"id":"f4","documentId":"d1","page":3}, 17]})");
  };
  // Expected fixes: a numeric documentId becomes the text "7", while a numeric title becomes null.
  // Whole-number floats such as 4.0 become integers, and fractional or text pages become null, as
  // does a text pageCount. A row that is not an object becomes an empty object, and a missing
  // contacts list becomes an empty array.
  const struct {
    const char* tool;
    const char* pointer;
    json expected;
  } cases[] = {
      {"search_library", "/hits/0", json::parse(R"({"documentId":"7","page":2,"snippet":null,"title":null})")},
      {"library_overview", "/documents/0/pageCount", nullptr},
      {"library_overview", "/facts/0/page", nullptr},
      {"library_overview", "/facts/1/page", 4},
      {"library_overview", "/facts/2/page", nullptr},
      {"library_overview", "/facts/3/page", 3},
      {"library_overview", "/facts/4", json::object()},
      {"library_overview", "/contacts", json::array()},
  };
  for (const auto& c : cases) {
    // Both tools get the same arguments; the overview ignores the query.
    json result = call(c.tool, {{"query", "tax"}});
    ASSERT_FALSE(result.contains("isError")) << c.tool;
    // The JSON pointer picks out the one field each case checks.
    EXPECT_EQ(result["structuredContent"].at(json::json_pointer(c.pointer)), c.expected) << c.tool << c.pointer;
  }
}

TEST_F(McpProtocol, BridgeFailuresAreToolErrors) {
  initialize("Claude");
  // Every request fails here, hello included, and the bridge's text is passed on unchanged as the
  // tool error.
  bridge.answer = [](const json&) -> Result<json> { return fail(std::string(kNotRunningText)); };
  json result = call("search_library", {{"query", "tax"}});
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], kNotRunningText);

  // Hello succeeds and only the tool request fails. search_library rewords the too-long error to
  // speak of the query and its 1 MiB bound, while read_page passes kRequestTooLongText on as it
  // is.
  bridge.answer = [this](const json& request) -> Result<json> {
    if (request["method"] == "hello") return json(bridge.level);
    return fail(std::string(kRequestTooLongText));
  };
  EXPECT_EQ(call("search_library", {{"query", "tax"}})["content"][0]["text"],
            "The query is too long: Tessaly searches with at most 1 MiB of text.");
  EXPECT_EQ(call("read_page", {{"documentId", "d"}, {"page", 1}})["content"][0]["text"], kRequestTooLongText);
}

// A bridge stand-in on a real socket that answers each connection with fn.
class FakeSocket {
 public:
  // Binds a Unix socket in a private temporary directory and accepts one connection on a thread,
  // handing its descriptor to fn. The connection closes when fn returns. `dir_` is declared before
  // `path_`, so the directory exists when the path is built from it.
  explicit FakeSocket(std::function<void(int)> fn) : path_(dir_ / "mcp.sock") {
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so sun_path stays terminated;
    // a longer path would be cut short.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    thread_ = std::thread([this, fn] {
      UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
      // If accept fails, as when the destructor shuts the listener while no client connected, fn
      // is skipped.
      if (connection.get() >= 0) fn(connection.get());
    });
  }
  // Shutting the listener down makes a still-blocked accept return, so join finishes even in cases
  // where no client ever connects.
  ~FakeSocket() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  testing::TempDir dir_;
  std::filesystem::path path_;
  UniqueFd listener_;
  std::thread thread_;
};

TEST(SocketBridge, FailuresBecomeSentences) {
  // A 300 ms deadline and a 1000-byte reply bound keep the failing cases quick and small.
  SocketBridge::Limits limits;
  limits.deadline = 300ms;
  limits.max_reply = 1000;
  const json hello = {{"method", "hello"}};
  {
    testing::TempDir dir;
    // With nothing at the path, the bridge reports that the application is not running.
    EXPECT_EQ(SocketBridge(dir / "mcp.sock", limits).ask(hello).error(), kNotRunningText) << "no socket";
  }
  {
    // The peer keeps the connection open 600 ms without replying, twice the deadline. The message
    // states the 300 ms deadline in whole seconds, which gives "0 seconds".
    FakeSocket silent([](int fd) { std::this_thread::sleep_for(600ms), (void)fd; });
    EXPECT_EQ(SocketBridge(silent.path(), limits).ask(hello).error(), "Tessaly did not answer within 0 seconds.");
  }
  {
    // A peer that closes without answering is reported the same way as no socket at all.
    FakeSocket closes([](int) {});
    EXPECT_EQ(SocketBridge(closes.path(), limits).ask(hello).error(), kNotRunningText) << "closed unanswered";
  }
  // A closing newline is optional ({"ok":null} ends at close). An "error" member is prefixed with
  // the sentence shown, and a reply with neither member cannot be read. A reply of over 2000 bytes
  // exceeds max_reply of 1000.
  const struct {
    std::string reply;
    std::string result;  // "ok:<json>" or "err:<text>"
  } cases[] = {
      {"{\"ok\":\"facts\"}\n", "ok:\"facts\""},
      {"{\"ok\":null}", "ok:null"},
      {"{\"error\":\"no such table: pages\"}\n", "err:Tessaly could not answer: no such table: pages"},
      {"{\"neither\":1}\n", "err:Tessaly's answer could not be read."},
      {"{\"ok\":\"" + std::string(2000, 'x') + "\"}\n", "err:Tessaly's answer is too large to pass on."},
  };
  for (const auto& c : cases) {
    // The fake reads the request (hello fits in 256 bytes) before sending its reply.
    FakeSocket answers([&](int fd) {
      char buffer[256];
      (void)::recv(fd, buffer, sizeof buffer, 0);
      (void)::send(fd, c.reply.data(), c.reply.size(), MSG_NOSIGNAL);
    });
    auto got = SocketBridge(answers.path(), limits).ask(hello);
    // The Result tests true on success, so each outcome is turned into one string for comparison.
    EXPECT_EQ(got ? "ok:" + got->dump() : "err:" + got.error(), c.result);
  }
  {
    // Past the application's bound the request is not sent at all.
    FakeSocket unused([](int) {});
    // The query alone is kMaxBridgeRequestBytes long, so the encoded request is over the bound.
    EXPECT_EQ(SocketBridge(unused.path(), limits)
                  .ask({{"method", "search"}, {"query", std::string(kMaxBridgeRequestBytes, 'q')}})
                  .error(),
              kRequestTooLongText);
  }
}

// Only a socket of this user, named directly, is asked: anything else at the
// path could pass the questions to someone else.
TEST(SocketBridge, ASocketPathThatIsNotTheApplicationsIsRefused) {
  // Each refused path is checked against a socket that does answer, so a refusal comes from the
  // path itself.
  SocketBridge::Limits limits;
  limits.deadline = 300ms;
  FakeSocket real([](int fd) {
    const std::string_view reply = "{\"ok\":\"facts\"}\n";
    (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  testing::TempDir dir;
  const auto link = dir / "mcp.sock";
  // The link targets the working socket, so only its being a link can cause the refusal.
  std::filesystem::create_symlink(real.path(), link);
  const auto file = dir / "file.sock";
  // This is an empty regular file where a socket is expected.
  testing::write_text(file, "");
  const struct {
    std::filesystem::path path;
    const char* why;
  } cases[] = {{link, "it is a link"}, {file, "it is not a socket"}};
  for (const auto& c : cases) {
    auto got = SocketBridge(c.path, limits).ask({{"method", "hello"}});
    ASSERT_FALSE(got) << c.why;
    EXPECT_EQ(got.error(), "Tessaly's socket at " + c.path.string() + " is not one Tessaly made (" + c.why +
                               "), so it is not used. Quit Tessaly, remove that file and open Tessaly again.");
  }
  // A socket of another user; only a process that may give files away can
  // make one.
  if (::chown(real.path().c_str(), 1, 1) == 0) {
    // This runs only where chown to uid 1 succeeded, which needs the privilege to give files away.
    auto got = SocketBridge(real.path(), limits).ask({{"method", "hello"}});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text.find("(it belongs to another user)"), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace tessaly::mcp
