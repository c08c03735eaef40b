// Applying sealed edits: each variant with its document present and absent,
// failing store operations, and copies sent again.
#include <gtest/gtest.h>

#include <functional>

#include "cloud/apply_edit.h"
#include "cloud/file_import.h"
#include "cloud_library.h"
#include "core/random.h"
#include "documents/folders.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

using testing::add_row;
using testing::exec_with;
using testing::Library;

// On a sealing failure the test is marked failed and empty bytes are returned, which apply then
// treats as damaged input.
Bytes sealed_edit(Library& lib, const std::string& text) {
  auto sealed = seal(lib.store().keys().record_key, to_bytes(text));
  EXPECT_TRUE(sealed);
  return sealed.value_or(Bytes{});
}

// This is the edit's one-time number: 20 characters of a new UUID, different on each call, so
// every edit built from it counts as new.
std::string fresh_n() { return new_uuid().substr(0, 20); }

// `members` must be JSON object members without braces. For example,
// "op":"remove_document","id":"d" gives {"n":"<20 chars>","op":"remove_document","id":"d"}.
std::string edit_text(const std::string& members) { return "{\"n\":\"" + fresh_n() + "\"," + members + "}"; }

// A failed apply is prefixed "fails: ". A skipped outcome is a successful apply whose text says
// "skipped", so the two are told apart in the expectations.
std::string outcome_of(Library& lib, const Bytes& sealed) {
  auto outcome = apply_cloud_edit(lib.store(), sealed);
  if (!outcome) return "fails: " + outcome.error();
  return apply_outcome_text(*outcome);
}

std::string outcome_of_text(Library& lib, const std::string& text) { return outcome_of(lib, sealed_edit(lib, text)); }

constexpr const char* kDone = R"({"kind":"done"})";
// This is the answer to an edit whose number was already recorded.
constexpr const char* kApplied = R"({"kind":"skipped","reason":"This change was applied already."})";

// A library with document "d" (a pending fact "f", folder Work › Taxes).
void prepare(Library& lib) {
  // The checks below rely on this start: one document "d" whose title the checks expect to be 'T',
  // one pending fact "f", and one folder.
  add_row(lib, "d");
  exec_with(lib, "insert into facts (id, document_id, label, value) values ('f', 'd', 'Rent', '900')", {});
  ASSERT_TRUE(file_into_folder(lib.store(), "d", "Work", "Taxes"));
}

// Each case applies a fresh edit to a fresh library, checks the outcome, then runs its SQL, which
// must give 'ok'. It then applies the same sealed bytes again, which answers `again`, by default
// kApplied. Even skipped outcomes, such as an unknown status, record the number.
TEST(Apply, EachVariantThroughTheStoreOperations) {
  struct Case {
    const char* name;
    std::string members;
    std::string outcome;
    const char* check;  // SQL that must answer "ok" afterwards
    std::string again = kApplied;
  };
  // The blank second page is dropped: pages 1 and 3 are stored while page_count stays 3.
  const std::string reading =
      R"("op":"reading","pages":["one"," ","three"],"title":"Lease","docType":"lease","facts":[{"label":"Rent","value":"950"}],)";
  // A change to a document or fact that is absent is done and changes nothing, even with a blank
  // title, because absence is settled before the title is checked. Folder areas and names match
  // regardless of case ("work", "TAXES"). Only "ocr" and "pdf-ocr" in lower case answer reread,
  // while "OCR" is stored as given. An import still waiting for its file answers import again
  // instead of kApplied. A fact on page -5 rejects the whole reading. Op names are case-sensitive.
  const Case cases[] = {
      {"settle a fact", R"("op":"settle_fact","factId":"f","status":"approved","value":" 950 ")", kDone,
       "select case when status = 'approved' and value = '950' then 'ok' end from facts where id = 'f'"},
      {"settle a fact that is not there", R"("op":"settle_fact","factId":"x","status":"approved")", kDone,
       "select case when count(*) = 1 then 'ok' end from facts where status = 'pending'"},
      {"settle with an unknown status", R"("op":"settle_fact","factId":"f","status":"done")",
       R"({"kind":"skipped","reason":"Unknown status."})",
       "select case when status = 'pending' then 'ok' end from facts where id = 'f'"},
      {"rename", R"("op":"rename_document","id":"d","title":" Lease ")", kDone,
       "select case when title = 'Lease' then 'ok' end from documents where id = 'd'"},
      {"rename to nothing", R"("op":"rename_document","id":"d","title":"  ")",
       R"({"kind":"skipped","reason":"Give the document a name."})",
       "select case when title = 'T' then 'ok' end from documents where id = 'd'"},
      {"rename a document that is not here", R"("op":"rename_document","id":"x","title":"  ")", kDone, "select 'ok'"},
      {"file", R"("op":"file_document","id":"d","area":"Home","name":"Rent")", kDone,
       "select case when f.name = 'Rent' then 'ok' end from documents d join folders f on f.id = d.folder_id"},
      {"file without an area", R"("op":"file_document","id":"d","area":" ","name":"Rent")",
       R"({"kind":"skipped","reason":"A folder needs an area and a name."})",
       "select case when count(*) = 1 then 'ok' end from folders"},
      {"file a document that is not here", R"("op":"file_document","id":"x","area":"Home","name":"Rent")", kDone,
       "select case when count(*) = 1 then 'ok' end from folders"},
      {"rename a folder", R"("op":"rename_folder","area":"work","from":"TAXES","to":"Tax")", kDone,
       "select case when name = 'Tax' then 'ok' end from folders"},
      {"rename a folder that is not there", R"("op":"rename_folder","area":"Work","from":"Rent","to":"Tax")",
       "{\"kind\":\"skipped\",\"reason\":\"No folder Work \u203a Rent.\"}",
       "select case when name = 'Taxes' then 'ok' end from folders"},
      {"rename a folder to nothing", R"("op":"rename_folder","area":"Work","from":"Taxes","to":"")",
       R"({"kind":"skipped","reason":"Give the folder a name."})",
       "select case when name = 'Taxes' then 'ok' end from folders"},
      {"remove", R"("op":"remove_document","id":"d")", kDone,
       "select case when count(*) = 0 then 'ok' end from documents"},
      {"remove a document that is not here", R"("op":"remove_document","id":"x")", kDone,
       "select case when count(*) = 1 then 'ok' end from documents"},
      {"import a document that is here", R"("op":"import","id":"d","fileName":"a.pdf")", kDone, "select 'ok'"},
      {"import a document that is not here", R"("op":"import","id":"new","fileName":"Scan \"1\".pdf")",
       R"({"kind":"import","id":"new","fileName":"Scan \"1\".pdf"})",
       "select case when count(*) = 1 then 'ok' end from documents",
       R"({"kind":"import","id":"new","fileName":"Scan \"1\".pdf"})"},
      {"reading by text recognition", reading + R"("id":"d","method":"ocr","area":"Home","folder":"Rent")",
       R"({"kind":"reread","id":"d"})",
       "select case when d.page_count = 3 and d.title = 'Lease' and d.status = 'filed' and f.name = 'Rent' "
       "and (select group_concat(page) from pages where document_id = 'd') = '1,3' "
       "and (select value from facts where label = 'Rent' and id != 'f') = '950' then 'ok' end "
       "from documents d join folders f on f.id = d.folder_id"},
      {"reading of a PDF by text recognition", reading + R"("id":"d","method":"pdf-ocr","area":"Home","folder":"Rent")",
       R"({"kind":"reread","id":"d"})", "select 'ok'"},
      {"reading method in capitals", reading + R"("id":"d","method":"OCR","area":"Home","folder":"Rent")", kDone,
       "select case when text_method = 'OCR' then 'ok' end from documents"},
      {"reading with an area but no folder", reading + R"("id":"d","method":"pdf","area":"Home","folder":" ")",
       R"({"kind":"skipped","reason":"A folder needs an area and a name."})",
       "select case when page_count = 3 and title = 'Lease' and area = 'Home' then 'ok' end from documents"},
      {"reading of a document that is not here", reading + R"("id":"x","method":"ocr","area":"H","folder":"R")", kDone,
       "select case when count(*) = 0 then 'ok' end from pages"},
      {"reading with a fact on page -5",
       R"("op":"reading","pages":["one"],"title":"Lease","docType":"lease","facts":[{"label":"Rent","value":"950",)"
       R"("page":-5}],"id":"d","method":"pdf","area":"Home","folder":"Rent")",
       R"({"kind":"skipped","reason":"Unknown change: invalid value: integer `-5`, expected a page number of at least 1"})",
       "select case when count(*) = 0 and (select count(*) from facts) = 1 then 'ok' end from pages"},
      {"an op that names no change", R"("op":"Reading")",
       R"({"kind":"skipped","reason":"Unknown change: unknown variant `Reading`, expected one of `settle_fact`, )"
       R"(`rename_document`, `file_document`, `rename_folder`, `remove_document`, `import`, `reading`"})",
       "select 'ok'"},
  };
  // A new Library per case keeps one case's changes out of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    prepare(lib);
    const Bytes sealed = sealed_edit(lib, edit_text(c.members));
    EXPECT_EQ(outcome_of(lib, sealed), c.outcome);
    EXPECT_EQ(lib.scalar(c.check), "ok");
    EXPECT_EQ(outcome_of(lib, sealed), c.again) << "the same edit again";
  }
}

TEST(Apply, OnlyTheNumberDecidesWhetherAnEditIsNew) {
  // The recorded number, not the sealed bytes, decides: the same text sealed a second time is
  // skipped, and only one row is kept.
  Library lib;
  prepare(lib);
  const std::string text = edit_text(R"("op":"rename_document","id":"d","title":"Once")");
  EXPECT_EQ(outcome_of_text(lib, text), kDone);
  EXPECT_EQ(outcome_of_text(lib, text), R"({"kind":"skipped","reason":"This change was applied already."})")
      << "sealed anew, same number";
  EXPECT_EQ(lib.count("select count(*) from cloud_edits_seen"), 1);
}

// None of these outcomes records a number. The edit sealed with another library's key, the damaged
// bytes and the short number leave cloud_edits_seen empty. Unreadable JSON is answered as skipped
// yet also records nothing. So the valid edit with the same text still applies afterwards.
TEST(Apply, WhatFailsTheCommandAndRecordsNothing) {
  Library lib;
  prepare(lib);
  Library other;
  const std::string text = edit_text(R"("op":"remove_document","id":"d")");
  auto foreign = seal(other.store().keys().record_key, to_bytes(text));
  EXPECT_EQ(outcome_of(lib, *foreign), "fails: This item is damaged or was locked with another key.");
  EXPECT_EQ(outcome_of(lib, to_bytes("TSLY")), "fails: This item is damaged.");
  const std::string not_json = outcome_of_text(lib, "{\"n\": nope}");
  EXPECT_TRUE(not_json.starts_with(R"({"kind":"skipped","reason":"Unknown change: )")) << not_json;
  EXPECT_EQ(outcome_of_text(lib, R"({"n":"short","op":"remove_document","id":"d"})"),
            R"({"kind":"skipped","reason":"A change without its one-time number."})");
  EXPECT_EQ(lib.count("select count(*) from cloud_edits_seen"), 0);
  EXPECT_EQ(outcome_of(lib, sealed_edit(lib, text)), kDone) << "the edit can still come";

  // Without the table of seen numbers, the store's error fails the command.
  lib.exec("drop table cloud_edits_seen");
  EXPECT_EQ(outcome_of_text(lib, edit_text(R"("op":"remove_document","id":"d")")),
            "fails: no such table: cloud_edits_seen");
}

// The rename fails on the dropped folders table, but its number is already recorded, so the same
// sealed edit afterwards is answered as applied.
TEST(Apply, AFolderLookupThatFailsFailsTheCommandAfterTheNumberIsRecorded) {
  Library lib;
  add_row(lib, "d");
  const Bytes sealed = sealed_edit(lib, edit_text(R"("op":"rename_folder","area":"Work","from":"Taxes","to":"T")"));
  lib.exec("drop table folders");
  EXPECT_EQ(outcome_of(lib, sealed), "fails: no such table: folders");
  EXPECT_EQ(outcome_of(lib, sealed), R"({"kind":"skipped","reason":"This change was applied already."})");
}

// An Import edit answers "import" again until its file comes in, so a
// window closed in between gets the name back; then it changes nothing.
TEST(Apply, AnImportWaitingForItsFileAnswersAgainUntilItEnds) {
  // A fixed id lets the arriving file be imported under the same id as the edit.
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string waiting = R"({"kind":"import","id":")" + id + R"(","fileName":"Scan.pdf"})";
  const std::string gave_up =
      R"({"kind":"skipped","reason":"Scan.pdf, added in a browser, didn't arrive: its file stayed missing or )"
      R"(damaged in the cloud for 7 days."})";
  const std::string plain = "%PDF-1.4 a scan";
  // Returns "document" when importing the sealed file made a document, "nothing" when the import
  // succeeded without one, or the error text.
  auto file_comes = [&](Library& lib) {
    auto sealed = seal(lib.store().keys().file_key, to_bytes(plain));
    auto doc = cloud_import_file(lib.store(), id, "Scan.pdf", *sealed);
    return doc ? (*doc ? "document" : "nothing") : doc.error();
  };
  // A later remove edit for the same id, as if made in the browser.
  auto removed_in_browser = [&](Library& lib) {
    EXPECT_EQ(outcome_of_text(lib, edit_text(R"("op":"remove_document","id":")" + id + "\"")), kDone);
  };
  // Moves the pending import's time back by `days` using an SQLite modifier such as "-6 days". Six
  // days still waits, while eight gives up once and then answers kApplied.
  auto waited_days = [&](int days) {
    return [=](Library& lib) {
      exec_with(lib, "update cloud_pending_imports set at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', ?1)",
                {"-" + std::to_string(days) + " days"});
    };
  };
  // `again` and `after` are the second and third answers to the same sealed edit; `held` says
  // whether the document exists at the end.
  struct Case {
    const char* name;
    std::function<void(Library&)> between;
    std::string again;  // the edit met again, then once more
    std::string after;
    bool held;
  };
  // Reopening keeps the pending import, so the edit goes on answering import after the window
  // comes back.
  const Case cases[] = {
      {"the window closed and the library opened again", [](Library& lib) { lib.reopen(); }, waiting, waiting, false},
      {"the file came in", [&](Library& lib) { EXPECT_EQ(file_comes(lib), "document"); }, kApplied, kApplied, true},
      {"the file came in and the document was removed here",
       [&](Library& lib) {
         EXPECT_EQ(file_comes(lib), "document");
         ASSERT_TRUE(delete_document(lib.store(), id));
       },
       kApplied, kApplied, false},
      {"the library held the file under another id",
       [&](Library& lib) {
         lib.import("scan.pdf", plain);
         EXPECT_EQ(file_comes(lib), "nothing");
       },
       kApplied, kApplied, false},
      {"removed in the browser, then the file came",
       [&](Library& lib) {
         removed_in_browser(lib);
         EXPECT_EQ(file_comes(lib), "nothing");
       },
       kApplied, kApplied, false},
      {"removed in the browser, the file never came", removed_in_browser, kApplied, kApplied, false},
      {"six days without the file", waited_days(6), waiting, waiting, false},
      {"eight days without the file", waited_days(8), gave_up, kApplied, false},
  };
  // The first application must answer import; then the case's step runs, and the edit is applied
  // twice more.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    const Bytes sealed = sealed_edit(lib, edit_text(R"("op":"import","id":")" + id + R"(","fileName":"Scan.pdf")"));
    ASSERT_EQ(outcome_of(lib, sealed), waiting);
    c.between(lib);
    EXPECT_EQ(outcome_of(lib, sealed), c.again);
    EXPECT_EQ(outcome_of(lib, sealed), c.after);
    EXPECT_EQ(lib.count("select count(*) from documents where id = '" + id + "'"), c.held ? 1 : 0);
    // The pending row remains exactly when the last answer was still waiting.
    EXPECT_EQ(lib.count("select count(*) from cloud_pending_imports"), c.after == waiting ? 1 : 0);
  }
}

// With the pending-imports table gone, the import fails and records no number.
TEST(Apply, AnImportWhoseNameCannotBeKeptFailsAndMayComeAgain) {
  Library lib;
  const Bytes sealed = sealed_edit(lib, edit_text(R"("op":"import","id":"new","fileName":"a.pdf")"));
  lib.exec("drop table cloud_pending_imports");
  EXPECT_EQ(outcome_of(lib, sealed), "fails: no such table: cloud_pending_imports");
  EXPECT_EQ(lib.count("select count(*) from cloud_edits_seen"), 0);
  lib.reopen();  // the table is made again as the library opens
  // Because no number was recorded, the same sealed edit applies again after reopening and answers
  // import.
  EXPECT_EQ(outcome_of(lib, sealed), R"({"kind":"import","id":"new","fileName":"a.pdf"})");
}

}  // namespace
}  // namespace tessaly
