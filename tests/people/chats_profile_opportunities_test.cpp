// Chats, the profile and opportunities. Times of one second are set with SQL
// where a test needs two saves in one second or in two.
#include <gtest/gtest.h>

#include "people/chats.h"
#include "people/opportunities.h"
#include "people/profile.h"
#include "people_library.h"

namespace tessaly {
namespace {

using testing::PeopleLibrary;
using V = std::vector<std::string>;

class Planning : public ::testing::Test {
 protected:
  // Returns the ids in the order list_chats gives them.
  V chat_ids() {
    auto chats = list_chats(lib.store());
    EXPECT_TRUE(chats) << chats.error();
    V out;
    for (const auto& c : *chats) out.push_back(c.id);
    return out;
  }
  PeopleLibrary lib;
};

TEST_F(Planning, ChatsNewestFirstAndInsertedLaterFirstWithinOneSecond) {
  ASSERT_TRUE(save_chat(lib.store(), "a", "  Tax question \n", "[{\"q\":1}]"));
  ASSERT_TRUE(save_chat(lib.store(), "b", "   ", "body b"));
  ASSERT_TRUE(save_chat(lib.store(), "", "empty id", "body of the empty id"));
  // All three rows now share the same times, so only the tie-break orders them: the row inserted
  // last comes first.
  lib.exec("update chats set updated_at = '2026-01-01T00:00:00Z', created_at = '2026-01-01T00:00:00Z'");
  EXPECT_EQ(chat_ids(), (V{"", "b", "a"}));
  // Saved again within one second: still by first insertion.
  ASSERT_TRUE(save_chat(lib.store(), "a", "Tax question 2", "[{\"q\":2}]"));
  ASSERT_TRUE(save_chat(lib.store(), "b", "B", "body b2"));
  // a and b now share a later time than the empty id, and b, inserted after a, stays ahead of it.
  lib.exec("update chats set updated_at = '2026-01-02T00:00:00Z' where id in ('a', 'b')");
  EXPECT_EQ(chat_ids(), (V{"b", "a", ""}));
  // Saving a again stamps it with the present time. The test expects that to sort after the time
  // set by SQL, so a moves to the front.
  ASSERT_TRUE(save_chat(lib.store(), "a", "Tax question 3", "[{\"q\":3}]"));
  EXPECT_EQ(chat_ids(), (V{"a", "b", ""}));
  // created_at keeps the first save's value, while the title follows the latest save.
  EXPECT_EQ(lib.scalar("select title || '|' || created_at from chats where id = 'a'"),
            "Tax question 3|2026-01-01T00:00:00Z");
  EXPECT_EQ(lib.scalar("select '[' || title || ']' from chats where id = 'b'"), "[B]");
  // The body comes back as saved, an empty id works like any other, and an unknown id gives
  // nullopt rather than an error.
  EXPECT_EQ(*get_chat(lib.store(), "a"), std::optional<std::string>("[{\"q\":3}]"));
  EXPECT_EQ(*get_chat(lib.store(), ""), std::optional<std::string>("body of the empty id"));
  EXPECT_EQ(*get_chat(lib.store(), "zzz"), std::nullopt);
  ASSERT_TRUE(delete_chat(lib.store(), "a"));
  // Deleting an id that is already gone still succeeds.
  ASSERT_TRUE(delete_chat(lib.store(), "a"));
  EXPECT_EQ(chat_ids(), (V{"b", ""}));
}

TEST_F(Planning, ProfileIsOneJsonValueKeptAsSent) {
  EXPECT_EQ(*get_profile(lib.store()), std::nullopt);
  // Each text is kept exactly, surrounding white space included, and returned with a 20-character
  // time of saving.
  for (const char* text : {"42", "null", "[1, 2]", "\n {\"name\": \"Ann\"} \r\n\t", "\"\u00e9\""}) {
    ASSERT_TRUE(save_profile(lib.store(), text)) << text;
    auto got = get_profile(lib.store());
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((**got)[0], text);
    EXPECT_EQ((**got)[1].size(), 20u);  // 2026-03-14T09:15:00Z
  }
  struct Bad {
    const char* text;
    const char* fault;
  };
  const Bad bad[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal"},
      {"{\"a\": 1",
       "parse error at line 1, column 8: syntax error while parsing object - unexpected end of input; "
       "expected '}'"},
      {"1 2",
       "parse error at line 1, column 3: syntax error while parsing value - unexpected number literal; "
       "expected end of input"},
      {"[1,\n]",
       "parse error at line 2, column 1: syntax error while parsing value - unexpected ']'; expected '[', "
       "'{', or a literal"},
      {"\xEF\xBB\xBF{}",
       "parse error at line 1, column 1: syntax error while parsing value - a byte-order mark is "
       "not JSON white space; expected '[', '{', or a literal"},
  };
  for (const auto& b : bad) {
    // Each refusal puts "Not a profile: " before the parser's message and leaves the stored
    // profile as it was, as the next check shows.
    EXPECT_EQ(save_profile(lib.store(), b.text).error(), std::string("Not a profile: ") + b.fault) << b.text;
  }
  EXPECT_EQ((**get_profile(lib.store()))[0], "\"\u00e9\"");
  // The profile table holds a single row however many saves were made.
  EXPECT_EQ(lib.count("select count(*) from profile"), 1);
  // Deep nesting is checked without building a tree.
  EXPECT_TRUE(save_profile(lib.store(), std::string(100000, '[') + std::string(100000, ']')));

  // A later choice for the same key replaces the earlier one, and the fact id is not checked
  // against any fact.
  ASSERT_TRUE(choose_profile_value(lib.store(), "address", "fact-1"));
  ASSERT_TRUE(choose_profile_value(lib.store(), "address", "fact-2"));
  ASSERT_TRUE(choose_profile_value(lib.store(), "name", "no-such-fact"));
  auto choices = *profile_choices(lib.store());
  // Sorted first, because the test does not rely on the order profile_choices returns.
  std::sort(choices.begin(), choices.end());
  EXPECT_EQ(choices, (std::vector<std::array<std::string, 2>>{{"address", "fact-2"}, {"name", "no-such-fact"}}));
}

// Builds an opportunity whose text fields are fixed; only the key, fit and optional deadline vary
// between cases.
Opportunity opportunity(std::string key, std::string fit, std::optional<std::string> deadline_date = std::nullopt) {
  return Opportunity{.key = std::move(key),
                     .area = "money",
                     .title = "Relief",
                     .why = "because",
                     .effort = "low",
                     .deadline_date = std::move(deadline_date),
                     .next_step = "ask",
                     .fit = std::move(fit)};
}

TEST_F(Planning, OpportunitiesRefreshKeepStatusAndFreezeWhenDismissed) {
  Opportunity first = opportunity("  relief ", "yes");
  first.value = "100";
  first.sources = {{"Tax \"guide\"\n", "https://example.org/a\\b"}, {"Letter", "doc:1"}};
  first.status = "kept";  // never taken from the front end
  Opportunity blank_key = opportunity("   ", "yes");
  Opportunity blank_title = opportunity("other", "yes");
  blank_title.title = "";
  ASSERT_TRUE(save_opportunities(lib.store(), {first, blank_key, blank_title}));
  // The key is trimmed, and the entries with a blank key or a blank title were skipped. The status
  // is stored as new rather than the kept that was sent, and sources become an array of title and
  // url objects with JSON escapes.
  EXPECT_EQ(lib.scalar("select key || '|' || status || '|' || sources from opportunities"),
            "relief|new|[{\"title\":\"Tax \\\"guide\\\"\\n\",\"url\":\"https://example.org/a\\\\b\"},"
            "{\"title\":\"Letter\",\"url\":\"doc:1\"}]");

  // Sets a kept status and old times by SQL, so the next save shows which fields a refresh keeps
  // and which it overwrites.
  lib.exec("update opportunities set status = 'kept', found_at = '2020-01-01T00:00:00Z', scanned_at = 'then'");
  Opportunity again = opportunity("relief", "maybe");
  ASSERT_TRUE(save_opportunities(lib.store(), {again}));
  auto list = *list_opportunities(lib.store());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status, "kept");
  EXPECT_EQ(list[0].value, std::nullopt);  // none replaces an older value
  EXPECT_EQ(list[0].fit, "maybe");
  EXPECT_TRUE(list[0].sources.empty());
  // scanned_at is renewed by the save while found_at keeps the first finding.
  EXPECT_NE(list[0].scanned_at, "then");
  EXPECT_EQ(lib.scalar("select found_at from opportunities"), "2020-01-01T00:00:00Z");

  lib.exec("update opportunities set status = 'dismissed', scanned_at = 'then'");
  ASSERT_TRUE(save_opportunities(lib.store(), {opportunity("relief", "yes")}));
  // A dismissed row is left alone: neither fit nor scanned_at changed.
  EXPECT_EQ(lib.scalar("select fit || scanned_at from opportunities"), "maybethen");
  // An empty list is accepted.
  ASSERT_TRUE(save_opportunities(lib.store(), {}));
}

TEST_F(Planning, OpportunitiesByFitThenDateThenFirstFinding) {
  ASSERT_TRUE(save_opportunities(
      lib.store(), {opportunity("no-dated", "no", "2020-01-01"), opportunity("maybe-early", "maybe", "2020-01-01"),
                    opportunity("yes-undated", "yes"), opportunity("yes-dated", "yes", "2026-05-01"),
                    opportunity("yes-far", "yes", "9999-12-31"), opportunity("yes-undated-older", "yes"),
                    opportunity("other-fit", "Yes")}));
  lib.exec(
      "update opportunities set found_at = '2026-01-02T00:00:00Z';"
      "update opportunities set found_at = '2026-01-01T00:00:00Z' where key = 'yes-undated-older';"
      "update opportunities set sources = 'not json' where key = 'yes-dated'");
  V keys;
  auto list = list_opportunities(lib.store());
  ASSERT_TRUE(list) << list.error();
  // The order is by fit first: yes, then maybe, then no, then anything else, where "Yes" counts as
  // else. Next comes the deadline, then the older found_at.
  for (const auto& o : *list) keys.push_back(o.key);
  // A missing date counts as '9999', which sorts before '9999-12-31'.
  EXPECT_EQ(keys,
            (V{"yes-dated", "yes-undated-older", "yes-undated", "yes-far", "maybe-early", "no-dated", "other-fit"}));
  // Sources text that is not JSON reads as no sources rather than failing the list.
  EXPECT_TRUE((*list)[0].sources.empty());
}

TEST(SourcesText, ReadBack) {
  struct Case {
    const char* text;
    std::size_t count;
  };
  const Case cases[] = {
      {"[]", 0},
      {" [ {\"title\": \"A\", \"url\": \"B\", \"extra\": 1} , [\"C\", \"D\"] ] ", 2},
      {"[{\"url\":\"B\",\"title\":\"A\"}]", 1},
      {"[{\"title\":\"A\"}]", 0},
      {"[[\"A\"]]", 0},
      {"[[\"A\",\"B\",\"C\"]]", 0},
      {"[{\"title\":1,\"url\":\"B\"}]", 0},
      {"{}", 0},
      {"[] x", 0},
      {"", 0},
  };
  // Objects need a string title and url in any order, with extra fields ignored. Arrays need
  // exactly two items. Anything else, including a non-array or trailing text, gives no sources
  // here.
  for (const auto& c : cases) EXPECT_EQ(read_sources_text(c.text).size(), c.count) << c.text;
  auto back = read_sources_text(sources_text({{"\x01 \u00e9", "\t"}}));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].title, "\x01 \u00e9");
  EXPECT_EQ(sources_text({{"\x01", "\x1f"}}), "[{\"title\":\"\\u0001\",\"url\":\"\\u001f\"}]");
}

}  // namespace
}  // namespace tessaly
