// Stored events, their papers, done marks and reminders.
#include <gtest/gtest.h>

#include "people/events.h"
#include "people/reminders.h"
#include "people_library.h"

namespace tessaly {
namespace {

using testing::PeopleLibrary;
using V = std::vector<std::string>;

// Builds an appointment whose time is absent unless one is given; an absent time and an empty time
// string are handled differently by add_event.
Event event(std::string title, std::string date, std::optional<std::string> time = std::nullopt) {
  return Event{.title = std::move(title), .date = std::move(date), .time = std::move(time), .kind = "appointment"};
}

// The checks look only at the pattern of characters, not at the calendar. A date is four digits, a
// dash, two digits, a dash and two digits, so "2026-13-45" passes. A time is two digits, a colon
// and two digits, so "24:99" passes. Padding, short fields, seconds and full-width digits all
// fail.
TEST(EventShapes, DatesAndTimesAreTestedAsBytes) {
  struct Case {
    const char* text;
    bool date;
    bool time;
  };
  const Case cases[] = {
      {"2026-03-14", true, false},
      {"2026-13-45", true, false},
      {"0000-00-00", true, false},
      {"2026-3-14", false, false},
      {"2026/03/14", false, false},
      {" 2026-03-14", false, false},
      {"2026-03-14 ", false, false},
      {"２０26-03-14", false, false},
      {"10:20", false, true},
      {"24:99", false, true},
      {"9:30", false, false},
      {"09:30:00", false, false},
      {"", false, false},
      {"10-20", false, false},
      {"1a:20", false, false},
  };
  // Each text is run through both checks; no case here passes both.
  for (const auto& c : cases) {
    EXPECT_EQ(event_date_shape(c.text), c.date) << c.text;
    EXPECT_EQ(event_time_shape(c.text), c.time) << c.text;
  }
}

class Events : public ::testing::Test {
 protected:
  PeopleLibrary lib;
};

TEST_F(Events, AddListAndOrder) {
  const std::string doc = lib.import("letter.txt", "l").id;
  auto first = add_event(lib.store(), event("  Dentist ", "2026-03-14", "08:00"));
  ASSERT_TRUE(first) << first.error();
  Event untimed = event("Tax day", "2026-03-14");
  untimed.id = *first;  // never used: every add makes a new id
  untimed.place = "";
  untimed.document_id = doc;
  auto second = add_event(lib.store(), untimed);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  ASSERT_TRUE(add_event(lib.store(), event("Earlier", "2025-12-31", "23:59")));
  ASSERT_TRUE(add_event(lib.store(), event("Odd date", "2026-13-45", "24:99")));

  auto list = list_events(lib.store());
  ASSERT_TRUE(list) << list.error();
  V titles;
  for (const auto& e : *list) titles.push_back(e.title);
  // The order is by date text, then an untimed event before a timed one on the same day (Tax day
  // before Dentist at 08:00). "2026-13-45" sorts last because the dates are compared as bytes.
  // Leading and trailing blanks in a title are trimmed.
  EXPECT_EQ(titles, (V{"Earlier", "Tax day", "Dentist", "Odd date"}));
  EXPECT_EQ((*list)[1].place, std::optional<std::string>(""));  // empty, not NULL
  EXPECT_EQ((*list)[1].time, std::nullopt);
  EXPECT_EQ((*list)[1].document_id, doc);
  EXPECT_EQ((*list)[2].id, *first);

  // A blank title, an empty time string, or a short time or date are all refused with the same
  // error.
  for (const auto& bad : {event("   ", "2026-03-14"), event("Blank time", "2026-03-14", ""),
                          event("Short time", "2026-03-14", "9:30"), event("Short date", "2026-3-14")})
    EXPECT_EQ(add_event(lib.store(), bad).error(), kEventNeedsTitleAndDate) << bad.title;
  Event orphan = event("Orphan", "2026-01-01");
  orphan.document_id = "no-such-document";
  EXPECT_EQ(add_event(lib.store(), orphan).error(), "FOREIGN KEY constraint failed");
  // Only the four good adds left rows; none of the refused or failed adds stored anything.
  EXPECT_EQ(lib.count("select count(*) from events"), 4);
}

TEST_F(Events, RemoveTakesThePapersAlongInOneTransaction) {
  const std::string id = *add_event(lib.store(), event("Passport office", "2026-05-01"));
  // Papers belong to an event by its key, "manual:" plus its id. The 'fact:9' paper belongs to
  // another key and must survive the removal.
  const std::string key = "manual:" + id;
  lib.exec("insert into event_papers (id, event_key, name, sort) values ('p1', '" + key +
           "', 'Passport', 0),"
           "('p2', '" +
           key + "', 'Photo', 1), ('p3', 'fact:9', 'Other', 0)");
  ASSERT_TRUE(set_event_done(lib.store(), key, true));

  // A failing event deletion keeps the papers with the event.
  lib.exec("create trigger refuse before delete on events begin select raise(abort, 'refused'); end");
  EXPECT_EQ(remove_event(lib.store(), id).error(), "refused");
  EXPECT_EQ(lib.count("select count(*) from event_papers"), 3);
  lib.exec("drop trigger refuse");

  // Only this key's papers come back, ordered by sort, with no document attached.
  auto papers = list_event_papers(lib.store(), key);
  ASSERT_TRUE(papers);
  ASSERT_EQ(papers->size(), 2u);
  EXPECT_EQ((*papers)[0].name, "Passport");
  EXPECT_EQ((*papers)[1].document_id, std::nullopt);

  ASSERT_TRUE(remove_event(lib.store(), id));
  // Removing an id that does not exist still succeeds.
  ASSERT_TRUE(remove_event(lib.store(), "no-such-event"));
  EXPECT_EQ(lib.count("select count(*) from events"), 0);
  EXPECT_EQ(lib.scalar("select group_concat(id) from event_papers"), "p3");
  EXPECT_EQ(*done_event_keys(lib.store()), V{key});  // the done mark outlives the event
}

TEST_F(Events, DoneMarksAndReminders) {
  ASSERT_TRUE(set_event_done(lib.store(), "fact:1", true));
  // Marking a key done twice, or clearing one never marked, succeeds without error.
  ASSERT_TRUE(set_event_done(lib.store(), "fact:1", true));
  ASSERT_TRUE(set_event_done(lib.store(), "fact:2", false));
  EXPECT_EQ(*done_event_keys(lib.store()), V{"fact:1"});
  ASSERT_TRUE(set_event_done(lib.store(), "fact:1", false));
  EXPECT_EQ(*done_event_keys(lib.store()), V{});

  // A key is claimed only once: the first claim returns true and every later one false. Keys are
  // taken exactly as given, so the one with a trailing space is a separate claim.
  for (const char* key : {"fact:1@60", "fact:1@60 ", ""}) {
    EXPECT_EQ(claim_reminder(lib.store(), key), true) << key;
    EXPECT_EQ(claim_reminder(lib.store(), key), false) << key;
  }
}

}  // namespace
}  // namespace tessaly
