/*
 * Tests for filing documents into folders, acting on suggestions, moving and renaming folders, the
 * life of extracted facts, and length bounds on free text, all against a fresh Library. The Filing
 * fixture wraps the store. folder() imports a holder document and files it, which makes a folder
 * that already holds one document. file() calls save_filing_record with the fixed title "Title",
 * area "Area" and type "type". Each test builds its state through these helpers, then reads
 * documents back with doc() or counts rows with SQL.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/json_encode.h"
#include "core/uuid.h"
#include "documents/document.h"
#include "documents/facts.h"
#include "documents/folders.h"
#include "documents/names.h"
#include "library.h"

namespace tessaly {
namespace {

using testing::Library;

class Filing : public ::testing::Test {
 protected:
  // Dereferences the Result without a check, so it is only called with ids the test has imported.
  Document doc(const std::string& id) { return *read_document_locked(id); }
  Result<Document> read_document_locked(const std::string& id) {
    return lib.store().with_conn([&](Connection& c) { return read_document(c, id); });
  }
  std::string folder(const std::string& area, const std::string& name) {
    // The holder's file name and content are built from area and name, so each folder gets a
    // distinct holder. Every folder made here therefore counts one document before the test adds
    // any.
    auto other = lib.import("holder-" + area + name + ".txt", area + "/" + name);
    auto id = file_into_folder(lib.store(), other.id, area, name);
    EXPECT_TRUE(id) << id.error();
    return *id;
  }
  Status file(const std::string& id, std::optional<Suggestion> s, std::vector<NewFact> facts = {}) {
    // Only the document id, facts and suggestion vary between calls; title, area and type are
    // fixed, which is why later checks expect "Title" and "Area".
    return save_filing_record(lib.store(), id, "Title", "Area", "type", facts, s);
  }
  Library lib;
};

// Only a confidence of exactly "high" files automatically. "High" and "high " fall back to
// suggested, and the document keeps the record's area "Area". Matching the folder ignores case and
// surrounding spaces: " identity " and "PASSPORT" find the Identity/Passport folder. The area then
// takes the trimmed suggested text "identity", while folder_name shows the folder's own casing. A
// folder that does not exist (Visa) marks suggested_new instead.
TEST_F(Filing, SuggestionFilesAutomaticallyOnlyWithHighConfidenceAndAnExistingFolder) {
  std::string passport = folder("Identity", "Passport");
  struct Case {
    Suggestion s;
    std::optional<std::string> filing, folder_id, area;
    bool suggested_new;
  } cases[] = {
      {{" identity ", "PASSPORT", "high", "r"}, "auto", passport, "identity", false},
      {{"Identity", "Passport", "High", "r"}, "suggested", std::nullopt, "Area", false},
      {{"Identity", "Passport", "high ", "r"}, "suggested", std::nullopt, "Area", false},
      {{"Identity", "Visa", "high", "r"}, "suggested", std::nullopt, "Area", true},
  };
  for (const auto& c : cases) {
    // The name and content come from the folder and confidence, so no two cases import the same
    // bytes.
    auto d = lib.import(c.s.folder + c.s.confidence + ".txt", c.s.folder + c.s.confidence);
    ASSERT_TRUE(file(d.id, c.s));
    auto got = doc(d.id);
    EXPECT_EQ(got.filing, c.filing) << c.s.confidence;
    EXPECT_EQ(got.folder_id, c.folder_id) << c.s.confidence;
    EXPECT_EQ(got.area, c.area) << c.s.confidence;
    EXPECT_EQ(got.suggested_new, c.suggested_new) << c.s.confidence;
    EXPECT_EQ(got.suggestion_reason, "r");
    EXPECT_EQ(got.status, "filed");
    if (c.filing == "auto") {
      EXPECT_EQ(got.folder_name, "Identity \u203a Passport");
    }
    if (c.filing == "suggested") {
      EXPECT_EQ(got.suggested_area, "Identity");
    }
  }
  // The single row is the Passport folder made by folder(); the Visa case left no new folder.
  EXPECT_EQ(lib.count("select count(*) from folders"), 1);  // a suggestion never makes a folder
}

// A hand-filed ("confirmed") document keeps its folder when a later save brings a suggestion, yet
// the title still updates. refile_document does act on the suggestion: Home/Bills does not exist,
// so the document becomes "suggested". Tax, left empty, is deleted.
TEST_F(Filing, ConfirmedFilingIgnoresSuggestionsButRefileDoesNot) {
  auto d = lib.import("d.txt", "d");
  auto tax = file_into_folder(lib.store(), d.id, "Money", "Tax");
  ASSERT_TRUE(tax);
  ASSERT_TRUE(file(d.id, Suggestion{"Home", "Bills", "high", "r"}));
  EXPECT_EQ(doc(d.id).filing, "confirmed");
  EXPECT_EQ(doc(d.id).folder_id, *tax);
  EXPECT_EQ(doc(d.id).title, "Title");

  // Without a suggestion the filing columns are untouched.
  ASSERT_TRUE(file(d.id, std::nullopt));
  EXPECT_EQ(doc(d.id).folder_id, *tax);

  // Refiling the only document of a folder out of it removes the folder.
  ASSERT_TRUE(refile_document(lib.store(), d.id, "Home", "bill", Suggestion{"Home", "Bills", "high", "r2"}));
  EXPECT_EQ(doc(d.id).filing, "suggested");
  EXPECT_EQ(doc(d.id).doc_type, "bill");
  EXPECT_EQ(lib.count("select count(*) from folders"), 0);

  // An unknown id fails with the store's no-rows text rather than a message of its own.
  auto missing = refile_document(lib.store(), "nope", "a", "b", Suggestion{"a", "b", "c", "d"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Query returned no rows");
}

// The suggestion "money"/"tax" matches Money/Tax case-blind. d is that folder's only document, but
// it goes straight back in, so the folder survives and the filing becomes "auto".
TEST_F(Filing, RefileBackIntoTheSameFolderKeepsIt) {
  auto d = lib.import("d.txt", "d");
  auto tax = file_into_folder(lib.store(), d.id, "Money", "Tax");
  ASSERT_TRUE(refile_document(lib.store(), d.id, "Money", "t", Suggestion{"money", "tax", "high", "r"}));
  EXPECT_EQ(doc(d.id).folder_id, *tax);
  EXPECT_EQ(doc(d.id).filing, "auto");
  EXPECT_EQ(lib.count("select count(*) from folders"), 1);
}

TEST_F(Filing, FileIntoFolderReusesCaseBlindAndKeepsTheReason) {
  auto d = lib.import("d.txt", "d");
  // A "low" suggestion only records a suggestion; the folder is made afterwards, and its area and
  // name differ in case from the suggestion.
  ASSERT_TRUE(file(d.id, Suggestion{"Identity", "Passport", "low", "reason"}));
  std::string existing = folder("identity", "PASSPORT");
  // Padded, differently cased input still resolves to the existing folder instead of creating a
  // second one.
  auto id = file_into_folder(lib.store(), d.id, "  Identity ", " Passport ");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, existing);
  auto got = doc(d.id);
  // Filing by hand clears the suggested area but keeps the suggestion's reason.
  EXPECT_EQ(got.area, "identity");  // the folder's own area text
  EXPECT_EQ(got.filing, "confirmed");
  EXPECT_FALSE(got.suggested_area.has_value());
  EXPECT_EQ(got.suggestion_reason, "reason");

  // Text that is blank after trimming (a space, a tab) counts as missing for either part.
  for (auto [area, name] : {std::pair{" ", "x"}, std::pair{"x", "\t"}}) {
    auto r = file_into_folder(lib.store(), d.id, area, name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "A folder needs an area and a name.");
  }
  // An unknown document still gets its folder made, without error.
  EXPECT_TRUE(file_into_folder(lib.store(), "nope", "New", "Folder"));
}

// Moving Money/Tax into Home, where "tax" already exists, merges it into the existing folder. Its
// holder moves across, so home_tax holds 2 documents, both with area 'Home', and only 1 folder row
// is left.
TEST_F(Filing, MoveMergesIntoTheSameNameAndRenameChecksUniqueness) {
  std::string tax = folder("Money", "Tax");
  std::string home_tax = folder("Home", "tax");
  auto moved = move_folder(lib.store(), tax, "Home");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, home_tax);
  EXPECT_EQ(lib.count("select count(*) from folders"), 1);
  EXPECT_EQ(lib.count("select count(*) from documents where folder_id = '" + home_tax + "' and area = 'Home'"), 2);

  std::string bills = folder("home", "Bills");
  // Bills sits in area "home"; moving it to "HOME" meets no same-named folder, so the folder keeps
  // its id and stores the area exactly as typed.
  auto plain_move = move_folder(lib.store(), bills, "HOME");  // no twin: moves, area as typed
  ASSERT_TRUE(plain_move);
  EXPECT_EQ(*plain_move, bills);
  EXPECT_EQ(lib.scalar("select area from folders where id = '" + bills + "'"), "HOME");
  EXPECT_EQ(move_folder(lib.store(), bills, "  ").error(), "Choose an area.");
  EXPECT_EQ(move_folder(lib.store(), "nope", "X").error(), "Query returned no rows");

  // A rename that only changes the case of the folder's own name does not collide with itself.
  ASSERT_TRUE(set_folder_name(lib.store(), home_tax, "TAX"));  // itself in another case
  std::string other = folder("Home", "Other");
  // " tax " is trimmed and compared case-blind with "TAX" in the same area Home, so it is refused.
  EXPECT_EQ(set_folder_name(lib.store(), other, " tax ").error(), "A folder with that name already exists.");
  EXPECT_EQ(set_folder_name(lib.store(), other, " ").error(), "Give the folder a name.");
  // Bills is now in area "HOME", not "Home", so the name "tax" is free there: areas are compared
  // exactly here.
  EXPECT_TRUE(set_folder_name(lib.store(), bills, "tax"));  // areas differ in case only
}

// Areas sort by bytes, so "Home" and "Work" come before "health" because capitals sort first.
// Names inside an area sort case-blind: a, B, c. Each count includes the folder's holder, so
// Work/b shows 2 once d is filed there, and the otherwise empty Home/c shows 1.
TEST_F(Filing, ListFoldersInByteOrderOfAreas) {
  folder("Work", "b");
  folder("health", "a");
  folder("Home", "B");
  folder("Home", "a");
  auto d = lib.import("x.txt", "x");
  std::string empty = folder("Home", "c");
  ASSERT_TRUE(file_into_folder(lib.store(), d.id, "Work", "b"));
  auto list = list_folders(lib.store());
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& f : *list) names.push_back(f.area + "/" + f.name + ":" + std::to_string(f.documents));
  EXPECT_EQ(names, (std::vector<std::string>{"Home/a:1", "Home/B:1", "Home/c:1", "Work/b:2", "health/a:1"}));
  // The encoded folder's first key is "id".
  EXPECT_EQ(json_text(encode_json(list->front())).substr(0, 6), R"({"id":)");
}

// The blank label is dropped, leaving 3 facts. They list with the page-less fact first, then pages
// 1 and 2. The id "abc" is replaced by a fresh UUID, while the upper-case UUID is kept as given.
// Label and value are trimmed: " X1 " becomes "X1".
TEST_F(Filing, FactsAreReplacedWhilePendingAndSurviveOnceSettled) {
  auto d = lib.import("d.txt", "d");
  std::string upper = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
  ASSERT_TRUE(file(d.id, std::nullopt,
                   {{std::nullopt, " Passport number ", " X1 ", 2},
                    {"abc", "Expiry", "2030", std::nullopt},
                    {upper, "Name", "Ann", 1},
                    {std::nullopt, "  ", "skipped", 1}}));
  auto pending = list_facts(lib.store(), "pending");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0].label, "Expiry");  // no page first
  EXPECT_NE((*pending)[0].id, "abc");
  EXPECT_TRUE(parses_as_uuid((*pending)[0].id));
  EXPECT_EQ((*pending)[1].id, upper);
  EXPECT_EQ((*pending)[2].label, "Passport number");
  EXPECT_EQ((*pending)[2].value, "X1");
  EXPECT_EQ((*pending)[2].document_title, "Title");

  // A blank replacement value leaves the stored value alone; Ann is still the value later. A
  // padded one is trimmed: " 2031 " is stored as "2031".
  ASSERT_TRUE(set_fact_status(lib.store(), upper, "approved", std::string("  ")));
  ASSERT_TRUE(set_fact_status(lib.store(), (*pending)[0].id, "rejected", std::string(" 2031 ")));
  // Status names must match exactly; "Approved" is refused. An unknown fact id is accepted without
  // error.
  EXPECT_EQ(set_fact_status(lib.store(), upper, "Approved", std::nullopt).error(), "Unknown status.");
  EXPECT_TRUE(set_fact_status(lib.store(), "nope", "approved", std::nullopt));

  // Filing again with no facts replaces only pending facts; the approved and rejected ones remain.
  ASSERT_TRUE(file(d.id, std::nullopt, {}));
  EXPECT_TRUE(list_facts(lib.store(), "pending")->empty());
  EXPECT_EQ(list_facts(lib.store(), "approved")->front().value, "Ann");
  EXPECT_EQ(list_facts(lib.store(), "rejected")->front().value, "2031");
  EXPECT_TRUE(list_facts(lib.store(), "archived")->empty());

  auto stats = library_stats(lib.store());
  ASSERT_TRUE(stats);
  // With one approved and one rejected fact left, the stats show "facts":1 and "pendingFacts":0.
  EXPECT_EQ(json_text(encode_json(*stats)), R"({"documents":1,"facts":1,"pendingFacts":0,"toFile":0})");
}

TEST_F(Filing, FailedFilingChangesNothing) {
  auto d = lib.import("d.txt", "d");
  // The lower-case UUID id is given explicitly, so the second filing can collide with it.
  ASSERT_TRUE(file(d.id, std::nullopt, {{"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "Kept", "v", 1}}));
  ASSERT_TRUE(set_fact_status(lib.store(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427", "approved", std::nullopt));
  // The approved fact's id taken again: the whole filing is rolled back.
  auto r = save_filing_record(lib.store(), d.id, "New title", "A", "t",
                              {{std::nullopt, "Other", "v", 1}, {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "L", "v", 1}},
                              std::nullopt);
  // The insert of the repeated id fails after "Other" was inserted. Both the title change and
  // "Other" are undone, leaving 1 fact and the old title.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "UNIQUE constraint failed: facts.id");
  EXPECT_EQ(doc(d.id).title, "Title");
  EXPECT_EQ(lib.count("select count(*) from facts"), 1);

  // For an unknown document, the error depends on whether facts are given. With a fact, the fact
  // insert fails its foreign key. Without facts, the document lookup finds no row.
  auto unknown = save_filing_record(lib.store(), "nope", "t", "a", "d", {{std::nullopt, "L", "v", 1}}, std::nullopt);
  EXPECT_EQ(unknown.error(), "FOREIGN KEY constraint failed");
  auto unknown_bare = save_filing_record(lib.store(), "nope", "t", "a", "d", {}, std::nullopt);
  EXPECT_EQ(unknown_bare.error(), "Query returned no rows");
}

// Free text that comes back in every list and snapshot has a bound where it
// enters: at the bound it is taken, one character more is refused with a
// clear text and nothing stored changes. Characters, not bytes, are counted.
TEST_F(Filing, OverlongNamesAreRefusedWhereTheyEnter) {
  // Two-byte characters make the byte length twice the character count, so an off-by-bytes count
  // would refuse the at-bound strings. The refusal texts name limits of 500, 200 and 10000
  // characters. The cases run in order, and only the two at-bound calls succeed.
  auto d = lib.import("d.txt", "d");
  const std::string f = folder("Identity", "Passports");
  auto chars = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "\u00e9";  // two bytes each
    return out;
  };
  const std::string title_ok = chars(kMaxTitleChars), title_long = chars(kMaxTitleChars + 1);
  const std::string name_ok = chars(kMaxFolderChars), name_long = chars(kMaxFolderChars + 1);
  const std::string value_long = chars(kMaxFactValueChars + 1);
  // Both adapters turn a result into "ok" or its error text, so every case compares as a string.
  auto texts = [](Status s) { return s ? std::string("ok") : s.error().text; };
  auto texts_of = [](const Result<std::string>& r) { return r ? std::string("ok") : r.error().text; };
  const std::string title_refused = "That name is too long: it can have at most 500 characters.";
  const std::string area_refused = "That area is too long: it can have at most 200 characters.";
  const std::string folder_refused = "That folder name is too long: it can have at most 200 characters.";
  struct Case {
    std::string name;
    std::function<std::string()> call;
    std::string outcome;
  } cases[] = {
      {"rename, at the bound", [&] { return texts(set_document_title(lib.store(), d.id, " " + title_ok + " ")); },
       "ok"},
      {"rename", [&] { return texts(set_document_title(lib.store(), d.id, title_long)); }, title_refused},
      {"filing title",
       [&] { return texts(save_filing_record(lib.store(), d.id, title_long, "A", "t", {}, std::nullopt)); },
       title_refused},
      {"filing area",
       [&] { return texts(save_filing_record(lib.store(), d.id, "t", name_long, "t", {}, std::nullopt)); },
       area_refused},
      {"filing type",
       [&] { return texts(save_filing_record(lib.store(), d.id, "t", "A", name_long, {}, std::nullopt)); },
       "That document type is too long: it can have at most 200 characters."},
      {"fact value",
       [&] {
         return texts(
             save_filing_record(lib.store(), d.id, "t", "A", "t", {{std::nullopt, "L", value_long, 1}}, std::nullopt));
       },
       "A fact's value is too long: it can have at most 10000 characters."},
      {"suggested folder",
       [&] {
         return texts(
             save_filing_record(lib.store(), d.id, "t", "A", "t", {}, Suggestion{"A", name_long, "high", "why"}));
       },
       "The suggested folder name is too long: it can have at most 200 characters."},
      {"file into folder", [&] { return texts_of(file_into_folder(lib.store(), d.id, "Identity", name_long)); },
       folder_refused},
      {"file into area", [&] { return texts_of(file_into_folder(lib.store(), d.id, name_long, "x")); }, area_refused},
      {"rename folder, at the bound", [&] { return texts(set_folder_name(lib.store(), f, name_ok)); }, "ok"},
      {"rename folder", [&] { return texts(set_folder_name(lib.store(), f, name_long)); }, folder_refused},
      {"move folder", [&] { return texts_of(move_folder(lib.store(), f, name_long)); }, area_refused},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.outcome) << c.name;
  // The first case stored the trimmed title_ok. Every later title refusal left it in place.
  EXPECT_EQ(doc(d.id).title, title_ok);
  EXPECT_EQ(lib.count("select count(*) from facts"), 0);
  // SQL length counts characters of text, so this checks that no refused folder name or area was
  // stored.
  EXPECT_EQ(lib.count("select count(*) from folders where length(name) > 200 or length(area) > 200"), 0);
}

}  // namespace
}  // namespace tessaly
