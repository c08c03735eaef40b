// The document commands through the command table: arguments decoded as the
// front end sends them, replies in the shapes it reads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_groups.h"
#include "core/text.h"
#include "core/text_bounds.h"
#include "documents/opener.h"
#include "library.h"
#include "support/command_call.h"
#include "support/fake_app.h"
#include "support/immediate_app.h"

namespace tessaly {
namespace {

// Each test gets its own library, a table holding only the document commands, and an app that
// answers calls at once. The members are built in the order listed and destroyed in reverse, so
// the app and its borrowed store pointer go before `lib`, which owns the store.
class Commands : public ::testing::Test {
 protected:
  Commands() {
    register_document_commands(table);
    // The deleter does nothing because `lib` owns the store; the app only borrows it for as long
    // as the fixture lives.
    app.store = std::shared_ptr<Store>(&lib.store(), [](Store*) {});
  }
  // "ok:<json>", "raw:<bytes>" or "err:<text>".
  std::string call(const std::string& cmd, const std::string& args) {
    return testing::call_command(table, app, cmd, args);
  }
  testing::Library lib;
  CommandTable table;
  testing::ImmediateApp app;
};

// Covers the round trip through the command table: import, raw bytes, rename, list, stats and
// removal.
TEST_F(Commands, ImportListBytesAndRename) {
  std::string path = lib.input("my_scan.txt", "plain words");
  // One real path and one that does not exist: the import still adds the good file and reports the
  // bad one separately, so `substr(3)` can drop the "ok:" prefix and parse the JSON.
  std::string imported = call("import_files", R"({"paths":[")" + path + R"(", "/missing"]})");
  auto j = nlohmann::json::parse(imported.substr(3));
  std::string id = j["added"][0]["id"];
  // A failure comes back as a pair of the path's last part ("missing" from "/missing") and the
  // system's error text.
  EXPECT_EQ(j["failed"], nlohmann::json::parse(R"([["missing", "No such file or directory"]])"));
  EXPECT_EQ(call("document_bytes", R"({"id":")" + id + R"("})"), "raw:plain words");
  // A title made only of blanks is refused with a message, not saved as empty.
  EXPECT_EQ(call("rename_document", R"({"id":")" + id + R"(","title":"  "})"), "err:Give the document a name.");
  // With "title" given twice, the decoder keeps " last ", and the list below shows it trimmed to
  // "last".
  EXPECT_EQ(call("rename_document", R"({"id":")" + id + R"(","title":"first","title":" last "})"), "ok:null");
  auto list = nlohmann::json::parse(call("list_documents", "{}").substr(3));
  EXPECT_EQ(list[0]["title"], "last");  // a key given twice keeps its last value
  // The stats keys are camelCase; one import and nothing else counted.
  EXPECT_EQ(call("library_stats", "{}"), R"(ok:{"documents":1,"facts":0,"pendingFacts":0,"toFile":0})");
  EXPECT_EQ(call("remove_document", R"({"id":"nope"})"), "err:Document not found.");
}

// The argument decoder's errors name both the field and the command, as the front end shows them.
TEST_F(Commands, FilingArguments) {
  std::string id = lib.import("d.txt", "d").id;
  std::string base = R"("id":")" + id + R"(","title":"T","area":"A","docType":"t")";
  EXPECT_EQ(call("save_filing", "{" + base + R"(,"facts":[{"label":"L","value":"V","page":3.5}]})"),
            "err:invalid args `facts` for command `save_filing`: invalid type: floating point `3.5`, expected i64");
  EXPECT_EQ(
      call("save_filing", "{" + base + R"(,"facts":[],"suggestion":{"area":"a","folder":"f","confidence":"high"}})"),
      "err:invalid args `suggestion` for command `save_filing`: missing field `reason`");
  // A fact also decodes from an array of id, label, value and page. The given id is kept, as the
  // `list_facts` check below shows, and a page of -2 is accepted.
  EXPECT_EQ(call("save_filing",
                 "{" + base + R"(,"facts":[["6f9619ff-8b86-d011-b42d-00cf4fc964ff","L","V",-2]],"suggestion":null})"),
            "ok:null");
  EXPECT_TRUE(call("list_facts", R"({"status":"pending"})")
                  .starts_with(R"(ok:[{"id":"6f9619ff-8b86-d011-b42d-00cf4fc964ff","documentId")"));
  // An unknown document id reaches the database and fails its foreign key, not the "Document not
  // found." check.
  EXPECT_EQ(
      call("save_filing", R"({"id":"nope","title":"T","area":"A","docType":"t","facts":[{"label":"L","value":"V"}]})"),
      "err:FOREIGN KEY constraint failed");
  // `refile_document` refuses a null suggestion where `save_filing` accepts one; only the start of
  // the message is compared.
  EXPECT_EQ(
      call("refile_document", R"({"id":")" + id + R"(","area":"A","docType":"t","suggestion":null})").substr(0, 24),
      "err:invalid args `sugges");
  std::string folder = call("file_document", R"({"id":")" + id + R"(","area":"Home","name":"Bills"})");
  // 3 for "ok:" plus 36 UUID characters plus 2 quotes makes 41.
  EXPECT_EQ(folder.size(), 3u + 38u);  // a quoted UUID
  EXPECT_EQ(call("search", R"({"query":"what","any":true})"), "ok:[]");
  // Label kinds are matched case-sensitively: "review" is known, "Review" is not.
  EXPECT_EQ(call("set_label", R"({"documentId":")" + id + R"(","kind":"Review"})"), "err:Unknown label: Review");
  EXPECT_EQ(call("replace_auto_labels", R"({"kinds":["review"],"labels":[{"kind":"review"}]})"),
            "err:invalid args `labels` for command `replace_auto_labels`: missing field `documentId`");
}

// The notes and reasons the library keeps beside a document are bounded like
// every kept text: one past the bound is refused, and nothing is written.
TEST_F(Commands, NotesPastTheirBoundAreRefused) {
  std::string id = lib.import("d.txt", "d").id;
  // `fits` is a JSON string exactly `bound::kNote` characters long; `past` is one longer.
  const std::string fits = nlohmann::json(std::string(bound::kNote, 'n')).dump();
  const std::string past = nlohmann::json(std::string(bound::kNote + 1, 'n')).dump();
  const std::string too_long = fmt::format("is too long: it can have at most {} characters.", bound::kNote);
  const std::string doc = R"("documentId":")" + id + R"(")";
  EXPECT_EQ(call("set_label", "{" + doc + R"(,"kind":"review","note":)" + past + "}"),
            "err:A label's note " + too_long);
  EXPECT_EQ(call("replace_auto_labels",
                 R"({"kinds":["review"],"labels":[{)" + doc + R"(,"kind":"review","note":)" + past + "}]}"),
            "err:A label's note " + too_long);
  EXPECT_EQ(
      call("save_filing", R"({"id":")" + id + R"(","title":"T","area":"A","docType":"t","facts":[],)" +
                              R"("suggestion":{"area":"a","folder":"f","confidence":"high","reason":)" + past + "}}"),
      "err:A suggestion's reason " + too_long);
  // The refusals above wrote nothing: no label rows, and the refused filing left the document's
  // status at "new".
  EXPECT_EQ(lib.scalar("select count(*) from document_labels"), "0");
  EXPECT_EQ(lib.scalar("select status from documents"), "new");
  // Exactly the bound is accepted, so the limit is inclusive.
  EXPECT_EQ(call("set_label", "{" + doc + R"(,"kind":"review","note":)" + fits + "}"), "ok:null");
}

// A library kept before the bounds, or by another program, may hold longer
// notes, values and names: the lists write them cut to their bounds with
// "…", and the ids and kinds that name rows whole.
TEST_F(Commands, ListsWriteAKeptTextPastItsBoundCut) {
  // n characters of two bytes each.
  auto text = [](std::size_t n) { return fmt::format("replace(hex(zeroblob({})), '00', '\u00e9')", n); };
  // Rows are written straight into the database, past the command bounds. `text(n)` hexes n zero
  // bytes into 2n "0" characters and turns each "00" into "é"; text(2) gives "0000", then "éé",
  // which is two characters and four bytes.
  const std::string id = lib.import("d.txt", "d").id;
  lib.exec(
      fmt::format("insert into document_labels (document_id, kind, note, related_id, source) "
                  "values ('{}', 'review', {}, {}, 'user')",
                  id, text(200'000), text(bound::kId + 1)));
  lib.exec(fmt::format("insert into facts (id, document_id, label, value) values ({}, '{}', {}, {})",
                       text(bound::kId + 1), id, text(bound::kFolder), text(bound::kFactValue + 1)));
  lib.exec(fmt::format("insert into folders (id, area, name) values ('f1', {}, {})", text(bound::kFolder + 1),
                       text(bound::kFolder + 1)));
  // One value in one list reply: the JSON pointer locating it, its expected length in characters,
  // and whether it ends in "…".
  struct Case {
    const char* command;
    const char* args;
    const char* pointer;  // to the value in the answer
    std::size_t length;   // in characters
    bool cut;
  };
  // A cut value is exactly its bound in characters, counting the "…". Ids are kept whole even past
  // `kId`, and a label at exactly its bound is left alone.
  const Case cases[] = {
      {"list_labels", "{}", "/0/note", bound::kNote, true},
      {"list_labels", "{}", "/0/relatedId", bound::kId + 1, false},
      {"list_facts", R"({"status":"pending"})", "/0/id", bound::kId + 1, false},
      {"list_facts", R"({"status":"pending"})", "/0/label", bound::kFolder, false},
      {"list_facts", R"({"status":"pending"})", "/0/value", bound::kFactValue, true},
      {"list_folders", "{}", "/0/area", bound::kFolder, true},
      {"list_folders", "{}", "/0/name", bound::kFolder, true},
  };
  for (const auto& c : cases) {
    const std::string reply = call(c.command, c.args);
    ASSERT_TRUE(reply.starts_with("ok:")) << c.command << ": " << reply;
    const auto answer = nlohmann::json::parse(reply.substr(3));
    const auto pointer = nlohmann::json::json_pointer(c.pointer);
    ASSERT_TRUE(answer.contains(pointer)) << c.command << c.pointer;
    const std::string value = answer.at(pointer);
    // Length is counted in code points, not bytes, since each "é" is two bytes.
    EXPECT_EQ(text::code_points(value), c.length) << c.command << c.pointer;
    EXPECT_EQ(value.ends_with("\u2026"), c.cut) << c.command << c.pointer;
  }
}

// Records the path it was asked to open and opens nothing.
class NullOpener : public DocumentOpener {
 public:
  Status open_file(const std::filesystem::path& p) override {
    last = p;
    return ok();
  }
  std::filesystem::path last;
};

// The opener is handed the document's file under its imported name ("letter.txt"), not its stored
// name.
TEST_F(Commands, OpenDocumentUsesTheInstalledOpener) {
  std::string id = lib.import("letter.txt", "dear").id;
  auto opener = std::make_unique<NullOpener>();
  // The raw pointer is taken before ownership moves into `install_opener`, so the test can still
  // inspect the opener.
  auto* seen = opener.get();
  install_opener(std::move(opener));
  EXPECT_EQ(call("open_document", R"({"id":")" + id + R"("})"), "ok:null");
  EXPECT_EQ(seen->last.filename(), "letter.txt");
  // Clears the installed opener so `seen` is not left installed for later tests.
  install_opener(nullptr);
}

// Calls made one after another without waiting for their answers, as the
// window and tessaly-headless make them: each sees every call before it,
// also where a reading is committed or a file read on another thread, and
// the answers come in the order of the calls.
TEST(CallOrder, EachCallSeesTheCallsBeforeItAndAnswersKeepTheirOrder) {
  // Unlike the fixture's app, `FakeApp` holds answers as posted work until `run_posted_until` runs
  // them, so calls pile up unanswered.
  testing::Library lib;
  testing::FakeApp app;
  app.store = std::shared_ptr<Store>(&lib.store(), [](Store*) {});
  CommandTable table;
  register_document_commands(table);
  Dispatcher dispatcher(app, std::move(table));
  const std::string a = lib.import("a.txt", "alpha").id, b = lib.import("b.txt", "bravo").id,
                    c = lib.import("c.txt", "charlie").id, d = lib.import("d.txt", "delta").id;

  // Each answer as "<call number> <command> <answer>"; a search's answer as
  // the documents and pages it found.
  std::vector<std::string> got;
  // Counts calls sent; it numbers each answer's label and gives the number of answers to wait for.
  int sent = 0;
  auto send = [&](const std::string& cmd, nlohmann::json args) {
    const std::string label = std::to_string(++sent) + " " + cmd + " ";
    // The callback copies `label`, because `send` returns long before the answer comes.
    ASSERT_TRUE(dispatcher.dispatch(Call{cmd, std::move(args), {}}, [&got, label, a](Reply r) {
      std::string answer = testing::describe(r);
      // A search answer is reduced to "a" or "other" plus the page, so the expected lines do not
      // depend on random ids.
      if (label.ends_with("search ") && r.kind == Reply::Kind::json) {
        answer = "hits:";
        for (const auto& hit : nlohmann::json::parse(r.json))
          answer += " " + std::string(hit["documentId"] == a ? "a" : "other") + "/" + hit["page"].dump();
      }
      got.push_back(label + answer);
    }));
  };
  auto reading = [](const std::string& id, nlohmann::json pages) {
    return nlohmann::json{{"id", id}, {"pages", std::move(pages)}, {"method", "text"}};
  };
  // The order is chosen so each call depends on the one before it. Call 2 must see call 1's
  // reading, call 5 reads b before call 6 removes it, and c is removed after its reading is saved.
  // d is removed before call 10 tries to save a reading for it, which fails, and call 11's search
  // must find no trace of either "secret".
  send("save_reading", reading(a, {"needle in alpha"}));
  send("search", {{"query", "needle"}});
  send("document_pages", {{"id", a}});
  send("save_reading", reading(a, "not a list"));
  send("document_bytes", {{"id", b}});
  send("remove_document", {{"id", b}});
  send("save_reading", reading(c, {"secret of charlie"}));
  send("remove_document", {{"id", c}});
  send("remove_document", {{"id", d}});
  send("save_reading", reading(d, {"secret of delta"}));
  send("search", {{"query", "secret"}});
  // Work queued with `in_turn` runs after every earlier call has answered, so its line must come
  // last.
  dispatcher.in_turn([&] { got.push_back("the shell's own answer"); });
  // Waits for one answer per call plus the line from `in_turn`.
  ASSERT_TRUE(app.run_posted_until([&] { return got.size() == static_cast<std::size_t>(sent) + 1; }))
      << "answered: " << got.size();

  EXPECT_EQ(got, (std::vector<std::string>{
                     "1 save_reading ok:null",
                     "2 search hits: a/1",
                     R"(3 document_pages ok:[{"page":1,"text":"needle in alpha"}])",
                     "4 save_reading err:invalid args `pages` for command `save_reading`: invalid type: string "
                     "\"not a list\", expected a sequence",
                     "5 document_bytes raw:bravo",
                     "6 remove_document ok:null",
                     "7 save_reading ok:null",
                     "8 remove_document ok:null",
                     "9 remove_document ok:null",
                     "10 save_reading err:Document not found.",
                     "11 search hits:",
                     "the shell's own answer",
                 }));
  // Nothing of the removed documents' readings is left, nor after a start.
  for (bool reopened : {false, true}) {
    // The second pass reopens the library, so the checks also cover what was committed to disk.
    if (reopened) lib.reopen();
    EXPECT_EQ(lib.count("select count(*) from pages where document_id != '" + a + "'"), 0) << reopened;
    EXPECT_EQ(lib.count("select count(*) from page_rows where document_id != '" + a + "'"), 0) << reopened;
    // Checks the full-text index directly: no removed document's text can still be found there.
    EXPECT_EQ(lib.count("select count(*) from pages where pages match 'secret'"), 0) << reopened;
  }
}

}  // namespace
}  // namespace tessaly
