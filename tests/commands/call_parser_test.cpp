#include "commands/call_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "core/text_bounds.h"
#include "support/call_cases.h"

namespace tessaly {
namespace {

TEST(ParseCall, EachCaseIsAcceptedOrRefusedWithItsText) {
  for (const auto& c : testing::call_cases()) {
    auto parsed = parse_call(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text;
      EXPECT_EQ(parsed->call.cmd, "probe") << c.name;
    } else {
      ASSERT_FALSE(parsed) << c.name;
      EXPECT_EQ(parsed.error().text.rfind(c.error, 0), 0u) << c.name << ": " << parsed.error().text;
    }
  }
}

TEST(ParseCall, BodiesHeadersAndIds) {
  auto raw = parse_call(R"({"id":7,"cmd":"probe","raw":"QUJD","args":{"a":1}})");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->id, 7);
  EXPECT_EQ(std::get<Bytes>(raw->call.body), to_bytes("ABC"));

  auto json = parse_call(R"({"cmd":"probe","args":[1],"headers":{"X-Tessaly-Id":"A"}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<nlohmann::json>(json->call.body), nlohmann::json::array({1}));
  EXPECT_EQ(json->call.headers.at("x-tessaly-id"), "A");
  EXPECT_TRUE(json->id.is_null());

  auto plain = parse_call(R"({"cmd":"probe"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::get<nlohmann::json>(plain->call.body), nlohmann::json::object());

  // A refusal still names the call it refuses, when it could be read.
  EXPECT_EQ(parse_call(R"({"id":"x","cmd":1})").error().id, "x");
  EXPECT_EQ(command_not_found_text("Echo"), "Command Echo not found.");
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::string add_event_call(const std::string& notes_literal) {
  return R"({"id":1,"cmd":"add_event","args":{"event":{"title":"T","date":"2026-03-14","kind":"k","notes":")" +
         notes_literal + R"("}}})";
}

// A literal inside "args" far past every bound of its command is cut, before
// the text is parsed, to one character more than the command's longest text
// (for add_event, an event's note): still past the value's own bound, which
// then refuses it. Characters are counted as the parsed string counts them.
TEST(ParseCall, ALongLiteralInsideArgsIsCutOneCharacterPastTheCommandsLongestText) {
  struct Case {
    const char* name;
    const char* piece;  // one character as written in the JSON text
  };
  const Case cases[] = {{"ASCII", "a"},
                        {"two-byte UTF-8", "\u00e9"},
                        {"four-byte UTF-8", "\U0001F600"},
                        {"escape", "\\u00e9"},
                        {"surrogate pair", "\\ud83d\\ude00"},
                        {"escaped quote", "\\\""},
                        {"reverse solidus", "\\\\"}};
  for (const auto& c : cases) {
    auto parsed = parse_call(add_event_call(repeated(c.piece, kLongLiteralBytes + 1)));
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text;
    const auto& event = std::get<nlohmann::json>(parsed->call.body).at("event");
    EXPECT_EQ(text::code_points(event.at("notes").get<std::string>()), bound::kNote + 1) << c.name;
    EXPECT_EQ(event.at("title"), "T") << c.name;
    EXPECT_EQ(parsed->id, 1) << c.name;
  }
}

TEST(ParseCall, OnlyLiteralsACommandCannotTakeAreCut) {
  const std::string huge = repeated("a", kLongLiteralBytes + 1);
  const std::string eacute = repeated("\\u00e9", bound::kNote);  // long in bytes, not in characters

  // Within the command's longest text: kept whole.
  auto within = parse_call(add_event_call(eacute));
  ASSERT_TRUE(within);
  EXPECT_EQ(text::code_points(std::get<nlohmann::json>(within->call.body)["event"]["notes"].get<std::string>()),
            bound::kNote);

  // Outside "args": the caller's id comes back as it was sent.
  auto id = parse_call(R"({"id":")" + huge + R"(","cmd":"add_event","args":{}})");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id.get<std::string>().size(), huge.size());

  // A command with a text of any length (a page's text) takes it whole.
  auto pages = parse_call(R"({"cmd":"save_reading","args":{"id":"d","pages":[")" + huge + R"("],"method":"pdf"}})");
  ASSERT_TRUE(pages);
  EXPECT_EQ(std::get<nlohmann::json>(pages->call.body)["pages"][0].get<std::string>().size(), huge.size());

  // A member the command does not read is cut, and the rest of the call is
  // as it was.
  auto ignored = parse_call(R"({"cmd":"claim_reminder","args":{"note":")" + huge + R"(","key":"k"}})");
  ASSERT_TRUE(ignored);
  const auto& args = std::get<nlohmann::json>(ignored->call.body);
  EXPECT_EQ(args["key"], "k");
  EXPECT_EQ(args["note"].get<std::string>().size(), bound::kReminderKey + 1);

  // A text that is not JSON is still refused as such.
  auto broken = parse_call(R"({"cmd":"add_event","args":{"event":{"notes":")" + huge);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text.starts_with("The line is not JSON: ")) << broken.error().text;
}

}  // namespace
}  // namespace tessaly
