// The people commands through the command table: arguments as the front end
// sends them (objects, arrays, nulls), answers in the shapes it reads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json_encode.h"
#include "core/json_text_writer.h"
#include "core/text.h"
#include "core/text_bounds.h"
#include "people/records.h"
#include "people_library.h"

namespace tessaly {
namespace {

using testing::PeopleCommands;
using testing::PeopleLibrary;

// Each test gets its own library and a command table bound to it. call returns "ok:" plus the JSON
// answer, or "err:" plus the message.
class Commands : public ::testing::Test {
 protected:
  PeopleLibrary lib;
  PeopleCommands cmd{lib};
};

TEST_F(Commands, RecordsGivenAsArraysAndNullsInDefaultedFields) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;  // a prefix of the reply
  };
  // In array form fields go by position. Event takes eight. A found contact of nine is taken and
  // one of 11 refused. ContactEdit takes eight. An Opportunity of 11 is taken while 10 and 14 are
  // refused. In object form a defaulted field may be left out, but an explicit null where a string
  // is expected is refused.
  const Case cases[] = {
      {"add_event", R"({"event":["ignored","Dentist","2026-03-14","10:20",null,"appointment",null,null]})", "ok:\""},
      {"add_event", R"({"event":["","Dentist","2026-03-14","10:20",null,"appointment",null]})",
       "err:invalid args `event` for command `add_event`: invalid length 7, expected struct Event with 8 elements"},
      {"add_event", R"({"event":{"id":null,"title":"T","date":"2026-03-14","kind":"k"}})",
       "err:invalid args `event` for command `add_event`: invalid type: null, expected a string"},
      {"add_event", R"({"event":{"title":"T","date":"2026-03-14"}})",
       "err:invalid args `event` for command `add_event`: missing field `kind`"},
      {"add_event", R"({"event":{"title":"T","date":"2026-03-14","kind":"k","x":1,"title":" Twice "}})", "ok:\""},
      {"save_contacts", R"({"documentId":"D","found":[["N","person",null,"work",null,null,null,null,null]]})",
       "ok:null"},
      {"save_contacts", R"({"documentId":"D","found":[["N","person",null,"work",null,null,null,null,null,[2,1],0]]})",
       "err:invalid args `found` for command `save_contacts`: invalid length 11, expected fewer elements in array"},
      {"save_contacts", R"({"documentId":"D","found":[{"name":"N","kind":"person","category":"work","pages":null}]})",
       "err:invalid args `found` for command `save_contacts`: invalid type: null, expected a sequence"},
      {"save_contacts", R"({"documentId":"D","found":[{"name":"N","kind":"person","category":"work","pages":[1.5]}]})",
       "err:invalid args `found` for command `save_contacts`: invalid type: floating point `1.5`, expected i64"},
      {"save_contacts", R"({"found":[]})", "err:command save_contacts missing required key documentId"},
      {"edit_contact", R"({"id":"x","contact":["N",null,"work",null,null,null,null,null]})", "ok:null"},
      {"edit_contact", R"({"id":"x","contact":["N",null,"work",null,null,null,null]})",
       "err:invalid args `contact` for command `edit_contact`: invalid length 7, expected struct ContactEdit with 8 "
       "elements"},
      {"save_opportunities", R"({"found":[["k","a","t","w",null,"e",null,null,"n","yes",[["T","U"]]]]})", "ok:null"},
      {"save_opportunities", R"({"found":[["k","a","t","w",null,"e",null,null,"n","yes",[],"kept","x",1]]})",
       "err:invalid args `found` for command `save_opportunities`: invalid length 14, expected fewer elements in "
       "array"},
      {"save_opportunities", R"({"found":[["k","a","t","w",null,"e",null,null,"n","yes"]]})",
       "err:invalid args `found` for command `save_opportunities`: invalid length 10, expected struct Opportunity "
       "with 13 elements"},
      {"save_opportunities",
       R"({"found":[{"key":"k","area":"a","title":"t","why":"w","effort":"e","nextStep":"n","fit":"yes","sources":[],"status":null}]})",
       "err:invalid args `found` for command `save_opportunities`: invalid type: null, expected a string"},
      {"save_opportunities",
       R"({"found":[{"key":"k","area":"a","title":"t","why":"w","effort":"e","nextStep":"n","fit":"yes","sources":[["T"]]}]})",
       "err:invalid args `found` for command `save_opportunities`: invalid length 1, expected struct Source with 2 "
       "elements"},
      {"set_event_done", R"({"key":"k","done":"true"})",
       "err:invalid args `done` for command `set_event_done`: invalid type: string \"true\", expected a boolean"},
      {"save_profile", R"({"json":5})",
       "err:invalid args `json` for command `save_profile`: invalid type: integer `5`, expected a string"},
  };
  // Any "D" in an argument text is swapped for this imported document's id.
  const std::string doc = lib.import("d.txt", "d").id;
  for (const auto& c : cases) {
    std::string args = c.args;
    // Only the first "D" is replaced; each case holds at most one.
    if (auto at = args.find("\"D\""); at != std::string::npos) args.replace(at, 3, "\"" + doc + "\"");
    EXPECT_TRUE(cmd.call(c.command, args).starts_with(c.reply))
        << c.command << " " << args << "\n  -> " << cmd.call(c.command, args);
  }
  // Only the array-form event and the object with a repeated title were saved. The repeated key
  // took its last value, trimmed of spaces.
  EXPECT_EQ(lib.scalar("select group_concat(title, '|') from events"), "Dentist|Twice");
  // The two-item source array was stored as an object with title and url.
  EXPECT_EQ(lib.scalar("select sources from opportunities"), R"([{"title":"T","url":"U"}])");
}

TEST_F(Commands, AnswersInTheShapesTheFrontEndReads) {
  const std::string doc = lib.import("d.txt", "d").id;
  // A fixed title and time let the mention inside the listed contact be compared as text.
  lib.exec("update documents set title = 'Letter', added_at = '2026-01-01T00:00:00Z'");
  EXPECT_EQ(cmd.call("save_contacts", R"({"documentId":")" + doc +
                                          R"(","found":[{"name":" Ann \"A\" ","kind":"person","category":"home",
                                          "email":"a@x.org","pages":[2,1,2]}]})"),
            "ok:null");
  std::string contacts = cmd.call("list_contacts", "{}");
  // The contact's id is made by the save, so it is read from the answer after the three-character
  // "ok:" prefix.
  const std::string id = nlohmann::json::parse(contacts.substr(3))[0]["id"];
  // The name is trimmed with its quotes kept, pages [2,1,2] become [1,2], absent fields are null,
  // and keys are in camel case.
  EXPECT_EQ(contacts, "ok:[{\"id\":\"" + id +
                          R"(","name":"Ann \"A\"","kind":"person","role":null,"category":"home","organisation":null,)"
                          R"("phone":null,"email":"a@x.org","address":null,"idNumber":null,"edited":false,)"
                          R"("mentions":[{"documentId":")" +
                          doc + R"(","title":"Letter","pages":[1,2]}]}])");
  EXPECT_EQ(cmd.call("owner_names", "{}"), "ok:[]");
  EXPECT_EQ(cmd.call("unscanned_for_contacts", "{}"), "ok:[]");
  // A flag name the command does not know is refused with the name in the message.
  EXPECT_EQ(cmd.call("flag_contact", R"({"id":"x","flag":"Me"})"), "err:Unknown flag: Me");

  std::string id1 = cmd.ok("add_event", R"({"event":{"title":"T","date":"2026-03-14","kind":"","place":""}})");
  // An empty place and kind are kept as empty strings, not nulls.
  EXPECT_EQ(
      cmd.call("list_events", "{}"),
      "ok:[{\"id\":\"" + id1 +
          R"(","title":"T","date":"2026-03-14","time":null,"place":"","kind":"","documentId":null,"notes":null}])");
  // A month without its leading zero is refused.
  EXPECT_EQ(cmd.call("add_event", R"({"event":{"title":"T","date":"2026-3-14","kind":""}})"),
            "err:An event needs a title and a date (and a time like 10:20).");
  // The paper is inserted by SQL, so event_papers is read without going through set_event_papers.
  lib.exec("insert into event_papers (id, event_key, name, document_id, sort) values ('p', 'fact:1', 'Pass', '" + doc +
           "', 0)");
  EXPECT_EQ(cmd.call("event_papers", R"({"key":"fact:1"})"),
            R"(ok:[{"id":"p","name":"Pass","documentId":")" + doc + "\"}]");
  EXPECT_EQ(cmd.call("set_event_done", R"({"key":"fact:1","done":true})"), "ok:null");
  EXPECT_EQ(cmd.call("done_event_keys", "{}"), R"(ok:["fact:1"])");
  EXPECT_EQ(cmd.call("remove_event", R"({"id":")" + id1 + "\"}"), "ok:null");
  // A reminder key can be claimed once: the first claim answers true, a repeat answers false.
  EXPECT_EQ(cmd.call("claim_reminder", R"({"key":"fact:1@60"})"), "ok:true");
  EXPECT_EQ(cmd.call("claim_reminder", R"({"key":"fact:1@60"})"), "ok:false");

  EXPECT_EQ(cmd.call("get_chat", R"({"id":"c"})"), "ok:null");
  // The title is trimmed, and the body is kept byte for byte, newline included.
  EXPECT_EQ(cmd.call("save_chat", R"({"id":"c","title":" Q ","body":"{\"a\":\n1}"})"), "ok:null");
  EXPECT_EQ(cmd.call("get_chat", R"({"id":"c"})"), R"(ok:"{\"a\":\n1}")");
  auto chats = cmd.ok("list_chats");
  std::string keys;
  for (const auto& [key, value] : chats[0].items()) keys += key + ",";
  // A chat summary has exactly these fields, in this order.
  EXPECT_EQ(keys, "id,title,updatedAt,");
  EXPECT_EQ(chats[0]["title"], "Q");
  EXPECT_EQ(cmd.call("delete_chat", R"({"id":"c"})"), "ok:null");

  EXPECT_EQ(cmd.call("get_profile", "{}"), "ok:null");
  EXPECT_EQ(cmd.call("save_profile", R"({"json":"{\"n\": 1}"})"), "ok:null");
  auto profile = cmd.ok("get_profile");
  EXPECT_EQ(profile[0], "{\"n\": 1}");
  // A profile that is not JSON is refused, with the parser's position in the message.
  EXPECT_TRUE(cmd.call("save_profile", R"({"json":"{"})").starts_with("err:Not a profile: parse error at line 1"));
  EXPECT_EQ(cmd.call("choose_profile_value", R"({"key":"name","factId":"f"})"), "ok:null");
  EXPECT_EQ(cmd.call("profile_choices", "{}"), R"(ok:[["name","f"]])");

  // A deadline that is not a date is kept as text, with deadlineDate null.
  EXPECT_EQ(cmd.call("save_opportunities",
                     R"({"found":[{"key":"k","area":"a","title":"t","why":"w","effort":"e","deadline":"soon",)"
                     R"("nextStep":"n","fit":"yes","sources":[{"url":"U","title":"T"}]}]})"),
            "ok:null");
  std::string opportunities = cmd.call("list_opportunities", "{}");
  // scannedAt is the time of saving, so it is read back before comparing. Sources come back title
  // first, though they were sent url first.
  const std::string scanned = nlohmann::json::parse(opportunities.substr(3))[0]["scannedAt"];
  EXPECT_EQ(opportunities,
            R"(ok:[{"key":"k","area":"a","title":"t","why":"w","value":null,"effort":"e","deadline":"soon",)"
            R"("deadlineDate":null,"nextStep":"n","fit":"yes","sources":[{"title":"T","url":"U"}],"status":"new",)"
            R"("scannedAt":")" +
                scanned + "\"}]");
}

TEST_F(Commands, WhileLockedOnlyTheCalendarFileWorks) {
  // Once locked, every command that needs the store fails with the same missing-state error.
  cmd.lock();
  for (const char* name : {"list_contacts", "save_contacts", "claim_reminder", "get_profile", "list_opportunities"})
    EXPECT_EQ(cmd.call(name, "{}"), std::string("err:state not managed for field `store` on command `") + name +
                                        "`. You must call `.manage()` before using this command");
  testing::TempDir dir;
  // Saving a calendar file needs no store, so it still works while locked; the upper-case suffix
  // is accepted.
  EXPECT_EQ(
      cmd.call("save_calendar_file", R"({"path":")" + (dir / "cal.ICS").string() + R"(","content":"BEGIN:VCALENDAR"})"),
      "ok:null");
  // A relative .txt path gets the suffix message, not the full-path one.
  EXPECT_EQ(cmd.call("save_calendar_file", R"({"path":"cal.txt","content":"x"})"),
            "err:The calendar file must end in .ics.");
  // A missing argument is reported before the command runs.
  EXPECT_EQ(cmd.call("save_calendar_file", R"({"path":"cal.ics"})"),
            "err:command save_calendar_file missing required key content");
}

// Every text these commands keep has a bound, counted in characters: a
// value of exactly the bound is kept, one character more is refused with the
// bound's sentence before anything is written, whatever else the call holds.
TEST_F(Commands, AKeptTextPastItsBoundIsRefusedAndNothingIsWritten) {
  struct Case {
    const char* command;
    const char* args;  // "@" is the value, "D" a document's id
    std::size_t most;
    const char* what;
    bool json = false;  // the value must itself be JSON text
  };
  // Each case names the command, its argument text, the bound, and the subject used in the refusal
  // sentence.
  const Case cases[] = {
      {"save_contacts", R"({"documentId":"D","found":[{"name":"Ada","kind":"person","category":"work","address":@}]})",
       bound::kAddress, "A contact's address"},
      {"save_contacts", R"({"documentId":"D","found":[{"name":@,"kind":"person","category":"work"}]})", bound::kTitle,
       "A contact's name"},
      {"edit_contact", R"({"id":"x","contact":{"name":"Ada","category":"work","phone":@}})", bound::kPhone,
       "A contact's phone number"},
      {"add_event", R"({"event":{"title":@,"date":"2026-03-14","kind":"k"}})", bound::kTitle, "An event's title"},
      {"add_event", R"({"event":{"title":"T","date":"2026-03-14","kind":"k","notes":@}})", bound::kNote,
       "An event's note"},
      {"set_event_papers", R"({"key":"k","papers":[{"name":@}]})", bound::kTitle, "A paper's name"},
      {"set_event_papers", R"({"key":@,"papers":[]})", bound::kKey, "An event key"},
      {"set_event_done", R"({"key":@,"done":true})", bound::kKey, "An event key"},
      {"claim_reminder", R"({"key":@})", bound::kReminderKey, "A reminder key"},
      {"save_chat", R"({"id":"c","title":"t","body":@})", bound::kChatBody, "A chat"},
      {"save_chat", R"({"id":"c","title":@,"body":"b"})", bound::kTitle, "A chat's title"},
      {"save_profile", R"({"json":@})", bound::kProfile, "The profile", true},
      {"choose_profile_value", R"({"key":@,"factId":"f"})", bound::kKey, "A profile key"},
      {"save_opportunities",
       R"({"found":[{"key":"k","area":"a","title":"t","why":@,"effort":"e","nextStep":"n","fit":"yes","sources":[]}]})",
       bound::kExplanation, "An opportunity's reason"},
      {"save_opportunities",
       R"({"found":[{"key":"k","area":"a","title":"t","why":"w","effort":"e","nextStep":"n","fit":"yes","sources":[["T",@]]}]})",
       bound::kUrl, "A source's address"},
  };
  const std::string doc = lib.import("d.txt", "d").id;
  // One text of counts and stored lengths over every table these commands write, so any write
  // between two reads changes it.
  const std::string kept =
      "select (select count(*) || ':' || coalesce(sum(length(address)), 0) from contacts) || (select count(*) from "
      "contact_mentions) || (select count(*) || ':' || coalesce(sum(length(title) + length(coalesce(notes, ''))), 0) "
      "from events) || (select count(*) || ':' || coalesce(sum(length(name) + length(event_key)), 0) from "
      "event_papers) || (select count(*) from events_done) || (select count(*) from reminders_sent) || (select "
      "count(*) || ':' || coalesce(sum(length(body) + length(title)), 0) from chats) || (select count(*) || ':' || "
      "coalesce(sum(length(json)), 0) from profile) || (select count(*) from profile_choices) || (select count(*) || "
      "':' || coalesce(sum(length(why) + length(sources)), 0) from opportunities)";
  for (const auto& c : cases) {
    for (std::size_t length : {c.most, c.most + 1}) {
      // Two bytes a character: the bound counts characters, not bytes.
      std::string value;
      // With a bound of 5, a JSON case sends three é between two quotes, five characters in all,
      // which is ten bytes inside the JSON string.
      for (std::size_t i = 0; i < (c.json ? length - 2 : length); ++i) value += "\u00e9";
      if (c.json) value = "\"" + value + "\"";
      std::string args = c.args;
      // nlohmann::json escapes the value as a JSON string before it goes in.
      args.replace(args.find('@'), 1, nlohmann::json(value).dump());
      if (auto at = args.find("\"D\""); at != std::string::npos) args.replace(at, 3, "\"" + doc + "\"");
      // Read fresh for each call, since a call at the bound does write.
      const std::string before = lib.scalar(kept);
      const std::string reply = cmd.call(c.command, args);
      if (length == c.most) {
        EXPECT_TRUE(reply.starts_with("ok:")) << c.command << " " << c.what << ": " << reply;
      } else {
        EXPECT_EQ(reply, fmt::format("err:{} is too long: it can have at most {} characters.", c.what, c.most))
            << c.command;
        // The refused call left every table as it was, including rows it would have written for
        // its other fields.
        EXPECT_EQ(lib.scalar(kept), before) << c.command << " " << c.what;
      }
    }
  }

  // Lists are bounded by their entries.
  std::string papers, sources;
  // i runs from 0 to the bound inclusive, one entry more than allowed.
  for (std::size_t i = 0; i <= bound::kEventPapers; ++i) papers += std::string(i ? "," : "") + R"({"name":"P"})";
  for (std::size_t i = 0; i <= bound::kOpportunitySources; ++i) sources += std::string(i ? "," : "") + R"(["T","U"])";
  EXPECT_EQ(cmd.call("set_event_papers", R"({"key":"many","papers":[)" + papers + "]}"),
            "err:An event's list of papers has too many entries: it can have at most 200.");
  EXPECT_EQ(cmd.call("save_opportunities",
                     R"({"found":[{"key":"many","area":"a","title":"t","why":"w","effort":"e","nextStep":"n",)"
                     R"("fit":"yes","sources":[)" +
                         sources + "]}]}"),
            "err:An opportunity's list of sources has too many entries: it can have at most 100.");
  // Neither over-long list left a row behind.
  EXPECT_EQ(lib.scalar("select count(*) from event_papers where event_key = 'many'"), "0");
  EXPECT_EQ(lib.scalar("select count(*) from opportunities where key = 'many'"), "0");
}

// A library kept before the bounds, or by another program, may hold values
// of megabytes. Each list writes such a text cut to its field's bound with
// "…", never more, and writes whole the ids and keys that name rows; a value
// at its bound comes whole too. A listed value sent back is taken.
TEST_F(Commands, ListsWriteAKeptTextPastItsBoundCut) {
  // n characters of two bytes each.
  auto text = [](std::size_t n) { return fmt::format("replace(hex(zeroblob({})), '00', '\u00e9')", n); };
  const std::string doc = lib.import("d.txt", "d").id;
  // Each over-long value is built in SQL by text(n). For n = 3, zeroblob gives three zero bytes,
  // hex gives "000000", and replacing each "00" gives "ééé".
  lib.exec(fmt::format("update documents set title = {} where id = '{}'", text(bound::kTitle + 1), doc));
  // The name is one past its bound, the phone exactly at it, and the address 200000 characters.
  lib.exec(fmt::format(
      "insert into contacts (id, name, kind, category, phone, address, edited) values ('c1', {}, 'person', 'work', "
      "{}, {}, 1)",
      text(bound::kTitle + 1), text(bound::kPhone), text(200'000)));
  lib.exec(
      fmt::format("insert into contact_mentions (contact_id, document_id, pages) values ('c1', '{}', '[1]')", doc));
  // A contact marked is_me, whose name owner_names lists.
  lib.exec(fmt::format("insert into contacts (id, name, is_me) values ('me', {}, 1)", text(bound::kTitle + 1)));
  // The id is one past kId, to show ids are listed whole. place sits exactly at its bound, and
  // title and notes are one past theirs.
  lib.exec(
      fmt::format("insert into events (id, title, date, place, kind, notes) values ({}, {}, '2026-01-01', {}, 'k', {})",
                  text(bound::kId + 1), text(bound::kTitle + 1), text(bound::kPlace), text(bound::kNote + 1)));
  lib.exec(fmt::format("insert into event_papers (id, event_key, name) values ({}, 'k', {})", text(bound::kId + 1),
                       text(bound::kTitle + 1)));
  lib.exec(fmt::format(
      "insert into opportunities (key, area, title, why, next_step, sources) values ({}, 'a', 't', {}, 'n', "
      "json_array(json_object('title', 'T', 'url', {})))",
      text(bound::kKey + 1), text(bound::kExplanation + 1), text(bound::kUrl + 1)));
  // fmt turns {{}} into {}, so the body is the JSON text {}.
  lib.exec(fmt::format("insert into chats (id, title, body) values ({}, {}, '{{}}')", text(bound::kId + 1),
                       text(bound::kTitle + 1)));

  struct Case {
    const char* command;
    const char* args;
    const char* pointer;  // to the value in the answer
    std::size_t length;   // in characters
    bool cut;
  };
  // A cut value is exactly its bound in characters, ending in "…". A title of kTitle + 1
  // characters, for example, becomes kTitle - 1 of them plus the ellipsis. Values at their bound
  // come whole, and ids and keys come whole one past it.
  const Case cases[] = {
      {"list_contacts", "{}", "/0/name", bound::kTitle, true},
      {"list_contacts", "{}", "/0/phone", bound::kPhone, false},
      {"list_contacts", "{}", "/0/address", bound::kAddress, true},
      {"list_contacts", "{}", "/0/mentions/0/title", bound::kTitle, true},
      {"owner_names", "{}", "/0", bound::kTitle, true},
      {"list_events", "{}", "/0/id", bound::kId + 1, false},
      {"list_events", "{}", "/0/title", bound::kTitle, true},
      {"list_events", "{}", "/0/place", bound::kPlace, false},
      {"list_events", "{}", "/0/notes", bound::kNote, true},
      {"event_papers", R"({"key":"k"})", "/0/id", bound::kId + 1, false},
      {"event_papers", R"({"key":"k"})", "/0/name", bound::kTitle, true},
      {"list_opportunities", "{}", "/0/key", bound::kKey + 1, false},
      {"list_opportunities", "{}", "/0/why", bound::kExplanation, true},
      {"list_opportunities", "{}", "/0/sources/0/url", bound::kUrl, true},
      {"list_chats", "{}", "/0/id", bound::kId + 1, false},
      {"list_chats", "{}", "/0/title", bound::kTitle, true},
  };
  for (const auto& c : cases) {
    const auto answer = cmd.ok(c.command, c.args);
    const auto pointer = nlohmann::ordered_json::json_pointer(c.pointer);
    ASSERT_TRUE(answer.contains(pointer)) << c.command << c.pointer;
    const std::string value = answer.at(pointer);
    // Counted in code points, matching how the bounds are counted.
    EXPECT_EQ(text::code_points(value), c.length) << c.command << c.pointer;
    EXPECT_EQ(value.ends_with("\u2026"), c.cut) << c.command << c.pointer;
  }

  const auto contact = cmd.ok("list_contacts").at(0);
  nlohmann::json edit = {{"name", contact["name"]},
                         {"category", contact["category"]},
                         {"phone", contact["phone"]},
                         {"address", contact["address"]}};
  // The cut values fit their bounds, so sending the listed contact back is accepted.
  EXPECT_EQ(cmd.call("edit_contact", nlohmann::json{{"id", contact["id"]}, {"contact", edit}}.dump()), "ok:null");
  // The stored address is now the cut text, exactly kAddress characters, in place of the
  // 200000-character one.
  EXPECT_EQ(lib.scalar("select length(address) from contacts where is_me = 0"), std::to_string(bound::kAddress));
}

// The lists are written straight to text; it must be the text the generic
// encoder gives for the same records, long values cut alike.
TEST(JsonTextWriter, SameTextAsTheEncoder) {
  // Quote, backslash, control characters, DEL, a two-byte letter and a byte that is not valid
  // UTF-8, so escaping and the handling of bad bytes must agree.
  const std::string odd = "quote \" back \\ nl \n tab \t ctl \x01 del \x7f caf\u00e9 bad \xff end";
  std::string long_odd;
  while (long_odd.size() < 3 * bound::kAddress) long_odd += odd;
  // Mentions carry the extreme 64-bit page numbers and an empty list. The default Contact checks
  // empty and absent fields.
  Contact contact{.id = odd,
                  .name = "N",
                  .kind = "person",
                  .role = odd,
                  .category = "c",
                  .address = long_odd,
                  .edited = true,
                  .mentions = {{"d", odd, {INT64_MIN, 0, INT64_MAX}}, {"e", "", {}}}};
  // The long key must come out whole, while the event's long title below comes out cut.
  Opportunity opportunity{.key = long_odd, .value = odd, .sources = {{odd, "u"}}, .status = "new"};
  Event event{.id = "i", .title = long_odd, .time = "10:20", .notes = odd};
  EXPECT_EQ(json_text_of(std::vector<Contact>{contact, Contact{}}),
            json_text(encode_json(std::vector<Contact>{contact, Contact{}})));
  EXPECT_EQ(json_text_of(std::vector<Opportunity>{opportunity}),
            json_text(encode_json(std::vector<Opportunity>{opportunity})));
  EXPECT_EQ(json_text_of(std::vector<Event>{event}), json_text(encode_json(std::vector<Event>{event})));
  // An empty list is written as [].
  EXPECT_EQ(json_text_of(std::vector<ChatSummary>{}), "[]");
}

}  // namespace
}  // namespace tessaly
