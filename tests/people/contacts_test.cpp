// Merging found contacts, the contact list, edits and flags, on one small
// library whose contacts are read back with plain SQL.
#include <gtest/gtest.h>

#include "people/contact_names.h"
#include "people/contacts.h"
#include "people/people_store.h"
#include "people_library.h"

namespace tessaly {
namespace {

using testing::PeopleLibrary;
using V = std::vector<std::string>;

// Builds a Found entry whose kind and category are exactly "person" and "work", so these entries
// keep both texts; the e-mail and the page list are optional, and the other fields stay at their
// defaults.
Found person(std::string name, std::optional<std::string> email = std::nullopt, std::vector<std::int64_t> pages = {}) {
  return Found{.name = std::move(name),
               .kind = "person",
               .category = "work",
               .email = std::move(email),
               .pages = std::move(pages)};
}

// Each test gets a fresh PeopleLibrary with two imported documents, whose ids a and b serve as the
// document ids handed to save_contacts.
class Contacts : public ::testing::Test {
 protected:
  void SetUp() override {
    a = lib.import("a.txt", "a").id;
    b = lib.import("b.txt", "b").id;
  }
  // Saves the entries found in one document. The Status is true on success; on failure, error()
  // carries the database's message, as the failure test compares it.
  Status save(const std::string& doc, const std::vector<Found>& found) {
    return save_contacts(lib.store(), doc, found);
  }
  // The id of the one contact with that name.
  std::string id_of(const std::string& name) {
    // Relies on exactly one contact having that name; lib.scalar returns the first column of the
    // first row.
    return lib.scalar("select id from contacts where name = '" + name + "'");
  }
  // "name:page list" of every mention of the document, by name.
  V mentions(const std::string& doc) {
    // Runs on the store's own connection. Page lists come back as their stored text, and rows are
    // ordered by name so that comparisons with a fixed vector are stable.
    V out;
    lib.store().with_conn([&](Connection& c) {
      auto stmt = c.prepare(
          "select c.name || ':' || m.pages from contact_mentions m join contacts c on c.id = m.contact_id "
          "where m.document_id = ?1 order by c.name");
      stmt->bind(1, doc);
      while (*stmt->step()) out.push_back(stmt->text(0));
    });
    return out;
  }
  // The column argument may be any SQL expression, such as "hidden || is_me"; lib.scalar turns
  // NULL into the text "<null>", which the tests compare against.
  std::string column(const std::string& column, const std::string& name) {
    return lib.scalar("select " + column + " from contacts where name = '" + name + "'");
  }
  PeopleLibrary lib;
  std::string a, b;
};

TEST_F(Contacts, EmailComesBeforeTheNameKey) {
  ASSERT_TRUE(save(a, {person("Smith, John", std::nullopt, {1}), person("Jane Roe", "jane@x.org", {2})}));
  // The e-mail (case and spaces apart) leads to Jane although the name key is John's.
  ASSERT_TRUE(save(b, {person("john smith", " JANE@X.ORG ", {4})}));
  EXPECT_EQ(mentions(b), (V{"Jane Roe:[4]"}));
  EXPECT_EQ(column("email", "Smith, John"), "<null>");
  // An e-mail nobody has still matches by name key, and fills the empty e-mail.
  ASSERT_TRUE(save(b, {person("JOHN SMITH.", "john@x.org", {5})}));
  EXPECT_EQ(mentions(b), (V{"Smith, John:[5]"}));
  EXPECT_EQ(column("email", "Smith, John"), "john@x.org");
  // lower() folds ASCII letters only: É and é are different e-mails, so this is a new contact.
  ASSERT_TRUE(save(a, {person("Émile Zola", "\u00e9mile@x.org")}));
  ASSERT_TRUE(save(b, {person("E Zola", "\u00c9MILE@x.org")}));
  // The four contacts are John, Jane, Émile Zola and E Zola: the keys "zola émile" and "e zola"
  // differ, and so do the e-mails.
  EXPECT_EQ(lib.count("select count(*) from contacts"), 4);
}

TEST_F(Contacts, TheOwnerIsNeverMergedInto) {
  // Two contacts with one name key, the owner first in rowid order; their
  // keys are made by the start-up step, as for contacts of an older library.
  lib.exec(
      "insert into contacts (id, name, email, is_me) values ('me', 'Ann Lee', 'me@x.org', 1);"
      "insert into contacts (id, name) values ('other', 'Lee, Ann');");
  // Computes the name keys of rows inserted by plain SQL, which the save then matches against.
  ASSERT_TRUE(lib.store().with_conn([](Connection& c) { return ensure_people_store(c); }));
  ASSERT_TRUE(save(a, {person("ann lee", std::nullopt, {1}), person("Someone Else", "ME@x.org", {2})}));
  // Both entries land on the owner: "ann lee" by its key, with the owner first in rowid order, and
  // "Someone Else" by its e-mail, case apart. Each entry is dropped: it gets no mention, no new
  // contact is made, and 'other' neither receives the mention nor the e-mail.
  EXPECT_EQ(mentions(a), V{});
  EXPECT_EQ(lib.count("select count(*) from contacts"), 2);
  EXPECT_EQ(lib.scalar("select email from contacts where id = 'other'"), "<null>");
}

TEST_F(Contacts, FillsEmptyFieldsOfUneditedContactsOnly) {
  lib.exec(
      "insert into contacts (id, name, phone, hidden) values ('h', 'Hidden Helen', null, 1);"
      "insert into contacts (id, name, phone, edited) values ('e', 'Edited Ed', null, 1);"
      "insert into contacts (id, name, phone) values ('p', 'Phoned Paul', '111');");
  ASSERT_TRUE(lib.store().with_conn([](Connection& c) { return ensure_people_store(c); }));
  auto with = [](std::string name, std::optional<std::string> phone) {
    Found f = person(std::move(name));
    f.phone = std::move(phone);
    f.role = "  ";
    f.kind = "organisation";
    f.category = "money";
    return f;
  };
  // Each of the three still gets a mention. Only Helen's empty phone is filled, trimmed to "222":
  // Ed is edited, and Paul's phone is not empty.
  ASSERT_TRUE(save(a, {with("Hidden Helen", " 222 "), with("Edited Ed", "333"), with("Phoned Paul", "444")}));
  EXPECT_EQ(mentions(a), (V{"Edited Ed:[]", "Hidden Helen:[]", "Phoned Paul:[]"}));
  // A hidden contact is still filled. The found kind and category never replace the stored
  // "person" and "other", and a role of only spaces leaves role NULL ("-").
  EXPECT_EQ(
      lib.scalar("select phone || hidden || kind || category || coalesce(role, '-') from contacts where id = 'h'"),
      "2221personother-");
  EXPECT_EQ(column("phone", "Edited Ed"), "<null>");
  EXPECT_EQ(column("phone", "Phoned Paul"), "111");
  // A new contact takes the kind and category rules: exact texts only.
  Found odd = person("  New   Org  ");
  odd.kind = "Organisation";
  odd.category = " work";
  ASSERT_TRUE(save(b, {odd}));
  // The name is trimmed at the ends only. "Organisation" and " work" are not exact known texts, so
  // the new contact falls back to "person" and "other".
  EXPECT_EQ(lib.scalar("select name || '|' || kind || '|' || category from contacts where id not in ('h', 'e', 'p')"),
            "New   Org|person|other");
}

TEST_F(Contacts, MentionsAreRebuiltPerDocument) {
  struct Case {
    std::vector<std::int64_t> pages;
    const char* stored;
  };
  // Pages are sorted and de-duplicated; {3,1,3,2} is stored as "[1,2,3]", and the int64 extremes
  // survive as text. Each save replaces all earlier mentions of a.
  for (const auto& c : {Case{{3, 1, 3, 2}, "[1,2,3]"}, Case{{}, "[]"}, Case{{-1, 0}, "[-1,0]"},
                        Case{{INT64_MAX, INT64_MIN}, "[-9223372036854775808,9223372036854775807]"}}) {
    ASSERT_TRUE(save(a, {person("Pat Page", std::nullopt, c.pages)}));
    EXPECT_EQ(mentions(a), V{std::string("Pat Page:") + c.stored});
  }
  // Two entries leading to one contact: the later one's pages stand.
  ASSERT_TRUE(save(a, {person("Pat Page", std::nullopt, {1}), person("page, pat", std::nullopt, {7}),
                       person("Quinn", std::nullopt, {2}), person(" ?! ", std::nullopt, {9})}));
  // "page, pat" keys to "page pat", like "Pat Page", so its [7] replaces [1]. " ?! " has an empty
  // key and makes neither a contact nor a mention.
  EXPECT_EQ(mentions(a), (V{"Pat Page:[7]", "Quinn:[2]"}));
  ASSERT_TRUE(save(a, {person("Quinn", std::nullopt, {3})}));
  EXPECT_EQ(mentions(a), (V{"Quinn:[3]"}));
  ASSERT_TRUE(save(a, {}));
  EXPECT_EQ(mentions(a), V{});
  // Saving an empty list still marks a as scanned, once only, although it has been saved many
  // times.
  EXPECT_EQ(lib.count("select count(*) from contacts_scanned where document_id = '" + a + "'"), 1);
  EXPECT_EQ(lib.count("select count(*) from contacts"), 2);  // contacts outlive their mentions
}

TEST_F(Contacts, AFailureLeavesNothingOfTheCall) {
  ASSERT_TRUE(save(a, {person("Kept Mention", std::nullopt, {1})}));
  // Even an empty list writes a row for the document, so an unknown id fails the foreign key.
  EXPECT_EQ(save("no-such-document", {}).error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(save("no-such-document", {person("Never Stored")}).error(), "FOREIGN KEY constraint failed");
  lib.exec(
      "create trigger boom before insert on contacts when new.name = 'Boom' begin select raise(abort, 'boom'); end");
  // The trigger aborts inside the call, and the earlier insert of Fresh One in that call is rolled
  // back with it: the counts below are unchanged.
  EXPECT_EQ(save(a, {person("Fresh One", "fresh@x.org"), person("Boom")}).error(), "boom");
  EXPECT_EQ(mentions(a), (V{"Kept Mention:[1]"}));
  EXPECT_EQ(lib.count("select count(*) from contacts"), 1);
  EXPECT_EQ(lib.count("select count(*) from contact_name_keys"), 1);
  EXPECT_EQ(lib.count("select count(*) from contacts_scanned"), 1);
}

TEST_F(Contacts, ListOrderMentionsAndVisibility) {
  ASSERT_TRUE(save(a, {person("\u00c9mile"), person("Bob", std::nullopt, {2, 5}), person("anna"), person("Hidden Hal"),
                       person("Owner Olga")}));
  ASSERT_TRUE(save(b, {person("Bob", std::nullopt, {1})}));
  // Orders a and b by date and renames b. It also adds an edited contact and an unedited one,
  // neither with mentions, and damages anna's page text.
  lib.exec("update documents set added_at = '2020-01-01T00:00:00Z' where id = '" + a +
           "';"
           "update documents set added_at = '2024-01-01T00:00:00Z', title = 'Renamed' where id = '" +
           b +
           "';"
           "insert into contacts (id, name, edited) values ('lone', 'Zed Edited', 1), ('quiet', 'Quiet Quentin', 0);"
           "update contact_mentions set pages = '[1, oops' where contact_id = (select id from contacts where name = "
           "'anna')");
  ASSERT_TRUE(flag_contact(lib.store(), id_of("Hidden Hal"), "hidden"));
  ASSERT_TRUE(flag_contact(lib.store(), id_of("Owner Olga"), "me"));
  auto list = list_contacts(lib.store());
  ASSERT_TRUE(list) << list.error();
  V names;
  for (const auto& c : *list) names.push_back(c.name);
  // Hidden Hal, the owner and the unedited, unmentioned Quiet Quentin are left out. The order
  // folds ASCII case ("anna" before "Bob"), while É's lead byte 0xC3 sorts after "Z".
  EXPECT_EQ(names, (V{"anna", "Bob", "Zed Edited", "\u00c9mile"}));
  const auto& bob = (*list)[1];
  ASSERT_EQ(bob.mentions.size(), 2u);
  EXPECT_EQ(bob.mentions[0].title, "Renamed");  // newest document first, its title of now
  EXPECT_EQ(bob.mentions[0].pages, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(bob.mentions[1].pages, (std::vector<std::int64_t>{2, 5}));
  // Text that read_pages_text rejects yields an empty page list instead of an error.
  EXPECT_EQ((*list)[0].mentions[0].pages, std::vector<std::int64_t>{});  // damaged text
  EXPECT_TRUE((*list)[2].edited);
  EXPECT_EQ(*owner_names(lib.store()), V{"Owner Olga"});
}

TEST_F(Contacts, EditsAndFlags) {
  Found f = person("Old Name", "old@x.org");
  f.phone = "555";
  f.kind = "organisation";
  ASSERT_TRUE(save(a, {f}));
  const std::string id = id_of("Old Name");
  // The edit trims the name's ends and maps the inexact "Home" to "other". The kind stays
  // organisation, while the phone, absent from the edit, ends up NULL; edited becomes 1.
  ContactEdit edit{.name = "  New  Name ", .role = "lawyer", .category = "Home", .email = "new@x.org"};
  ASSERT_TRUE(edit_contact(lib.store(), id, edit));
  EXPECT_EQ(lib.scalar("select name || '|' || kind || '|' || category || '|' || coalesce(phone, '-') || '|' || email "
                       "|| '|' || edited from contacts"),
            "New  Name|organisation|other|-|new@x.org|1");
  // The edited name's key matches from now on; merging no longer fills it.
  Found later = person("name new");
  later.phone = "777";
  ASSERT_TRUE(save(b, {later}));
  // "name new" keys to "name new", the edited name's key. Because the contact is edited, phone 777
  // is not filled in.
  EXPECT_EQ(mentions(b), (V{"New  Name:[]"}));
  EXPECT_EQ(column("phone", "New  Name"), "<null>");

  // " .. " has an empty name key, so the edit is refused and nothing changes; the role is still
  // lawyer.
  EXPECT_EQ(edit_contact(lib.store(), id, ContactEdit{.name = " .. ", .category = "work"}).error(),
            "A contact needs a name.");
  EXPECT_EQ(column("role", "New  Name"), "lawyer");
  // An unknown contact id succeeds and changes nothing, not even the key table.
  EXPECT_TRUE(edit_contact(lib.store(), "no-such-contact", edit));
  EXPECT_EQ(lib.count("select count(*) from contact_name_keys"), 1);

  // Flags must match exactly; case, trailing spaces, an empty text or another word give "Unknown
  // flag: " plus the text.
  for (const char* flag : {"Hidden", "hidden ", "", "owner"})
    EXPECT_EQ(flag_contact(lib.store(), id, flag).error(), std::string("Unknown flag: ") + flag);
  EXPECT_TRUE(flag_contact(lib.store(), "no-such-contact", "me"));
  EXPECT_EQ(column("hidden || is_me", "New  Name"), "00");
}

TEST_F(Contacts, NameKeysFollowRenamesAndTheUnicodeVersion) {
  ASSERT_TRUE(save(a, {person("Ada Lovelace")}));
  // A rename by another writer clears the key, so the old name matches no
  // more; the next start makes the new one.
  lib.exec("update contacts set name = 'Augusta King'");
  EXPECT_EQ(lib.scalar("select name_key from contact_name_keys"), "<null>");
  ASSERT_TRUE(save(b, {person("Lovelace Ada")}));
  EXPECT_EQ(lib.count("select count(*) from contacts"), 2);
  lib.exec("delete from contacts where name = 'Lovelace Ada'");
  ASSERT_TRUE(lib.store().with_conn([](Connection& c) { return ensure_people_store(c); }));
  EXPECT_EQ(lib.scalar("select name_key from contact_name_keys"), "augusta king");
  // A library from before the keys (no version, no keys) has them all made.
  lib.exec(
      "drop trigger contact_name_keys_added; drop trigger contact_name_keys_renamed;"
      "drop table contact_name_keys; drop table contact_name_keys_unicode");
  ASSERT_TRUE(lib.store().with_conn([](Connection& c) { return ensure_people_store(c); }));
  EXPECT_EQ(lib.scalar("select name_key from contact_name_keys"), "augusta king");
  // Keys made under another Unicode version are all made again.
  lib.exec("update contact_name_keys set name_key = 'stale'; update contact_name_keys_unicode set version = '1.1'");
  ASSERT_TRUE(lib.store().with_conn([](Connection& c) { return ensure_people_store(c); }));
  EXPECT_EQ(lib.scalar("select name_key from contact_name_keys"), "augusta king");
  ASSERT_TRUE(save(b, {person("KING, augusta")}));
  EXPECT_EQ(lib.count("select count(*) from contacts"), 1);
}

TEST_F(Contacts, UnscannedFiledDocuments) {
  const std::string c = lib.import("c.txt", "c").id;
  lib.exec(
      "update documents set status = 'filed';"
      "update documents set added_at = '2021-01-01T00:00:00Z' where id = '" +
      c +
      "';"
      "update documents set added_at = '2022-01-01T00:00:00Z' where id = '" +
      a +
      "';"
      "update documents set added_at = '2023-01-01T00:00:00Z', status = 'read' where id = '" +
      b + "'");
  // Only filed documents not yet in contacts_scanned are listed, oldest added_at first: c (2021),
  // then a (2022). b is 'read', so it is left out.
  EXPECT_EQ(*unscanned_for_contacts(lib.store()), (V{c, a}));
  ASSERT_TRUE(save(c, {}));
  EXPECT_EQ(*unscanned_for_contacts(lib.store()), (V{a}));
}

TEST(PagesText, ReadBack) {
  using P = std::vector<std::int64_t>;
  struct Case {
    const char* text;
    P pages;
  };
  const Case cases[] = {
      {"[2,5]", {2, 5}},
      {" [ 2 ,\n5 ]\t", {2, 5}},
      {"[]", {}},
      {"[-0]", {0}},
      {"[-9223372036854775808,9223372036854775807]", {INT64_MIN, INT64_MAX}},
      {"[9223372036854775808]", {}},
      {"[1.0]", {}},
      {"[1e2]", {}},
      {"[01]", {}},
      {"[1,]", {}},
      {"[1] x", {}},
      {"[\"1\"]", {}},
      {"{}", {}},
      {"", {}},
      {"[1", {}},
  };
  // Only a strict array of in-range decimal integers is read; "-0" gives 0, and whitespace around
  // tokens is allowed. Overflow, fractions, exponents, leading zeros, trailing commas or text,
  // strings, objects, an empty text and an unclosed array all give an empty list.
  for (const auto& c : cases) EXPECT_EQ(read_pages_text(c.text), c.pages) << c.text;
}

}  // namespace
}  // namespace tessaly
