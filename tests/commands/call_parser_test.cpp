#include "commands/call_parser.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaly
