// The order in which the dispatcher looks at a call decides which error the
// front end sees, and guarantees that a refused call changes nothing.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "support/fake_app.h"
#include "core/bytes.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

using testing::describe;
using testing::FakeApp;
using testing::json_call;
using testing::raw_call;
using testing::Replies;

std::shared_ptr<Store> memory_store() {
  auto conn = Connection::open(":memory:");
  EXPECT_TRUE(conn.has_value());
  MasterKey master{};
  return std::make_shared<Store>(std::move(*conn), derive_library_keys(master), "/nonexistent/files");
}

// Fixture whose dispatcher runs over `app_` and the test table below; `bodies_run_` counts how
// many command bodies actually ran, so a test can prove that a refused call ran none, and `seen_`
// keeps what `rename` last received.
class Dispatch : public ::testing::Test {
 protected:
  // `app_` is declared before `dispatcher_`, so it exists when the dispatcher is built;
  // `bodies_run_` and `seen_` come later, which is fine because the lambdas only touch them
  // through `this` when a call runs, after construction is over.
  Dispatch() : dispatcher_(app_, make_table()) {}

  CommandTable make_table() {
    CommandTable table;
    // `rename` needs the store and two required texts in table order (`id` before `title`), and
    // that order decides which error wins below.
    table.add("rename", needs::store, args(arg::text("id"), arg::text("title")),
              [this](Store&, std::string id, std::string title) -> Status {
                ++bodies_run_;
                seen_ = id + "/" + title;
                return ok();
              });
    // Answers the count after its own increment, so successive successful calls answer 1, 2, 3, 4,
    // one per run of the body.
    table.add("stats", needs::store, no_args, [this](Store&) -> Result<int> { return ++bodies_run_; });
    // A missing or null `any` reaches the body as false, which appends " all".
    table.add("find", needs::nothing, args(arg::text("query"), arg::optional_flag("any")),
              [](std::string query, bool any) -> Result<std::string> { return query + (any ? " any" : " all"); });
    // Returns its optional value unchanged, so a missing `value` and a null one both answer null.
    table.add(
        "settle", needs::nothing, args(arg::text("id"), arg::optional_text("value")),
        [](std::string, std::optional<std::string> value) -> Result<std::optional<std::string>> { return value; });
    // A `Bytes` result is sent as a raw reply, which `describe` shows as `raw:` followed by the
    // bytes.
    table.add("bytes_out", needs::nothing, no_args, []() -> Result<Bytes> { return to_bytes("PK\x03\x04"); });
    // `JsonText` is sent as given, so its keys keep the order "b", "a" rather than being sorted.
    table.add("ready_json", needs::nothing, no_args, []() -> Result<JsonText> { return JsonText{R"({"b":1,"a":2})"}; });
    // `arg::whole_call()` hands over the body, JSON or bytes, and the headers, so the command
    // checks the body's kind itself.
    table.add("image", needs::nothing, args(arg::whole_call()), [](Call call) -> Result<std::string> {
      if (!std::holds_alternative<Bytes>(call.body)) return fail("Send the image as raw bytes.");
      return to_text(std::get<Bytes>(call.body)) + "|" + call.headers["x-tessaly-name"];
    });
    table.add("fails", needs::nothing, no_args, []() -> Status { return fail("Document not found."); });
    return table;
  }

  // Requires that the name is known (dispatch returns true) and that exactly one reply came;
  // "none" stands in for an empty reply list so the size check fails instead of `front()` reading
  // nothing.
  std::string call(Call c) {
    Replies replies;
    EXPECT_TRUE(dispatcher_.dispatch(std::move(c), replies.responder()));
    EXPECT_EQ(replies.got.size(), 1u);
    return replies.got.empty() ? "none" : describe(replies.got.front());
  }

  FakeApp app_;
  Dispatcher dispatcher_;
  int bodies_run_ = 0;
  std::string seen_;
};

// Names match exactly: a case change, a leading or trailing space, a prefix or an empty name is
// unknown, returns false and gets no reply at all.
TEST_F(Dispatch, UnknownNamesAreGivenBackUnanswered) {
  for (const char* name : {"Rename", "rename ", " rename", "renam", ""}) {
    Replies replies;
    EXPECT_FALSE(dispatcher_.dispatch(json_call(name, "{}"), replies.responder())) << name;
    EXPECT_TRUE(replies.got.empty()) << name;
  }
}

// `app_.store` is unset here, so even a body that could not be decoded (an array for `rename`, raw
// bytes for `stats`) gets the missing-state error, and no body runs.
TEST_F(Dispatch, StateIsLookedUpBeforeAnyArgument) {
  EXPECT_EQ(call(json_call("rename", "[]")),
            "err:state not managed for field `store` on command `rename`. You must call `.manage()` before using "
            "this command");
  EXPECT_EQ(call(raw_call("stats", to_bytes("x"))),
            "err:state not managed for field `store` on command `stats`. You must call `.manage()` before using "
            "this command");
  EXPECT_EQ(bodies_run_, 0);
}

// With `{"title": 5}` the missing `id` is reported, not the bad `title`, because `id` is read
// first; an array body is not read by position, so it too reports `id` as missing.
TEST_F(Dispatch, ArgumentsInTableOrderFirstFailureWins) {
  app_.store = memory_store();
  struct {
    Call call;
    std::string expected;
  } cases[] = {
      {json_call("rename", R"({"title": 5})"), "err:command rename missing required key id"},
      {json_call("rename", R"({"id": 1, "title": 5})"),
       "err:invalid args `id` for command `rename`: invalid type: integer `1`, expected a string"},
      {json_call("rename", R"({"id": "a", "title": null})"),
       "err:invalid args `title` for command `rename`: invalid type: null, expected a string"},
      {json_call("rename", R"(["a", "b"])"), "err:command rename missing required key id"},
      {raw_call("rename", to_bytes("{\"id\":\"a\"}")),
       "err:command rename expected a value for key id but the IPC call used a bytes payload"},
  };
  for (auto& c : cases) EXPECT_EQ(call(std::move(c.call)), c.expected);
  EXPECT_EQ(bodies_run_, 0);

  // Unknown keys such as "x" are ignored and the body runs with "a" and "b".
  EXPECT_EQ(call(json_call("rename", R"({"id": "a", "title": "b", "x": [1]})")), "ok:null");
  EXPECT_EQ(seen_, "a/b");
}

// With no arguments the body is never read, so an object, an array, a string and raw bytes all
// reach the body; the answers 1 to 4 show it ran each time.
TEST_F(Dispatch, NoArgumentsAcceptsAnyBody) {
  app_.store = memory_store();
  EXPECT_EQ(call(json_call("stats", "{}")), "ok:1");
  EXPECT_EQ(call(json_call("stats", "[1, 2]")), "ok:2");
  EXPECT_EQ(call(json_call("stats", R"("text")")), "ok:3");
  EXPECT_EQ(call(raw_call("stats", to_bytes("\x00\x01"))), "ok:4");
}

TEST_F(Dispatch, OptionalArguments) {
  EXPECT_EQ(call(json_call("find", R"({"query": "rent"})")), R"(ok:"rent all")");
  EXPECT_EQ(call(json_call("find", R"({"query": "rent", "any": null})")), R"(ok:"rent all")");
  EXPECT_EQ(call(json_call("find", R"({"query": "rent", "any": true})")), R"(ok:"rent any")");
  // The string "true" is not turned into a boolean.
  EXPECT_EQ(call(json_call("find", R"({"query": "rent", "any": "true"})")),
            R"(err:invalid args `any` for command `find`: invalid type: string "true", expected a boolean)");
  // Optional arguments read the body too, so a raw body is refused for them.
  EXPECT_EQ(call(json_call("settle", R"({"id": "f", "value": null})")), "ok:null");
  // A missing optional text reaches the body as an empty optional.
  EXPECT_EQ(call(json_call("settle", R"({"id": "f"})")), "ok:null");
  EXPECT_EQ(call(json_call("settle", R"({"id": "f", "value": "x\"y"})")), R"(ok:"x\"y")");
}

// Each result kind picks its reply: bytes go raw, ready JSON text goes as written, and a failed
// `Status` becomes `err:` with its message.
TEST_F(Dispatch, ReplyKinds) {
  EXPECT_EQ(call(json_call("bytes_out", "{}")), std::string("raw:PK\x03\x04"));
  EXPECT_EQ(call(json_call("ready_json", "{}")), R"(ok:{"b":1,"a":2})");
  EXPECT_EQ(call(json_call("fails", "{}")), "err:Document not found.");
}

// The raw body and the header reach the body together; a JSON body is not refused by the
// dispatcher, so the command's own error comes back.
TEST_F(Dispatch, RawBodyAndHeadersReachTheCommandThatReadsThem) {
  Call c = raw_call("image", to_bytes("IMG"));
  c.headers["x-tessaly-name"] = "scan.png";
  EXPECT_EQ(call(std::move(c)), R"(ok:"IMG|scan.png")");
  EXPECT_EQ(call(json_call("image", R"({"id": "a"})")), "err:Send the image as raw bytes.");
}

}  // namespace
}  // namespace tessaly
