// The real command table in the two states a run can be in, and the bodies
// of the small commands against a database with the library's schema.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/command_groups.h"
#include "support/fake_app.h"
#include "keys/recovery_key.h"
#include "secrets/library_key.h"
#include "support/memory_store.h"
#include "app/schema_additions.h"
#include "store/library.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::describe;
using testing::FakeApp;
using testing::json_call;
using testing::Replies;

// Opens, or creates, a library with the full schema under folder/"library", keyed by a master key
// whose first byte is 0xff, so commands run against the real tables; `EXPECT_TRUE` only records a
// failed open.
std::shared_ptr<Store> schema_store(const std::filesystem::path& folder) {
  MasterKey master{};
  master[0] = 0xff;
  auto store = open_library(folder / "library", derive_library_keys(master), module_schema_additions());
  EXPECT_TRUE(store.has_value());
  return std::move(*store);
}

// Runs the dispatcher over the real command table, built with no table argument, against an
// in-memory credential store and a fake app whose locked or open state each test sets.
class LibraryCommands : public ::testing::Test {
 protected:
  // `secrets_` is built over `credentials_`, which is declared just before it and so already
  // exists; the app gets pointers to both, and those two members outlive `app_` and `dispatcher_`
  // since they are declared earlier.
  LibraryCommands() : secrets_(credentials_), dispatcher_(app_) {
    app_.credentials = &credentials_;
    app_.secrets = &secrets_;
  }

  // Same contract as in the dispatch tests: the name must be known and exactly one reply must come
  // back.
  std::string call(std::string cmd, std::string_view args = "{}") {
    Replies replies;
    EXPECT_TRUE(dispatcher_.dispatch(json_call(std::move(cmd), args), replies.responder()));
    EXPECT_EQ(replies.got.size(), 1u);
    return replies.got.empty() ? "none" : describe(replies.got.front());
  }

  // Runs `sql` on the open store and flattens the rows: columns joined by "|", each row ended by
  // ";", NULL written as the word "NULL"; a failed prepare or step ends the output early. Requires
  // `app_.store` to be set.
  std::string query(const std::string& sql) {
    return app_.store->with_conn([&](Connection& c) {
      auto st = c.prepare(sql);
      std::string out;
      while (st && st->step().value_or(false)) {
        for (int i = 0; i < sqlite3_column_count(st->handle()); ++i)
          out += (i ? "|" : "") + (st->is_null(i) ? std::string("NULL") : st->text(i));
        out += ";";
      }
      return out;
    });
  }

  tessaly::testing::TempDir dir_;
  MemoryCredentialStore credentials_;
  NamedSecrets secrets_;
  FakeApp app_;
  Dispatcher dispatcher_;
};

// Builds the expected text from the library's own `missing_state_text`, so the wording is not
// copied by hand.
std::string missing_store(std::string_view cmd) { return "err:" + missing_state_text("store", cmd); }

// Each row runs twice, first locked with no store and then open; the memory answer is taken once
// up front because it depends on the machine, and it must match in both states, even with an array
// body.
TEST_F(LibraryCommands, LockedMatrix) {
  const auto memory = call("mac_memory_gb");
  struct Row {
    const char* cmd;
    const char* args;
    std::string locked;
    std::string open;
  } rows[] = {
      {"library_locked", "{}", "ok:true", "ok:false"},
      {"recovery_code", "{}", missing_store("recovery_code"),
       "ok:\"74AA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA\""},
      {"recover_library", R"({"code": "x"})", "err:That recovery key is too short or too long.", "ok:null"},
      {"recover_library", "{}", "err:command recover_library missing required key code",
       "err:command recover_library missing required key code"},
      {"get_secret", R"({"name": "openrouter"})", "ok:null", "ok:null"},
      {"mac_memory_gb", "[]", memory, memory},
      {"set_opportunity_status", R"({"key": "k", "status": "kept"})", missing_store("set_opportunity_status"),
       "ok:null"},
      {"set_event_papers", R"({"key": "k", "papers": []})", missing_store("set_event_papers"), "ok:null"},
      {"cloud_set_new_documents", "{}", missing_store("cloud_set_new_documents"),
       "err:command cloud_set_new_documents missing required key on"},
  };
  // Locked: the library folder is known but no store is set, so store commands give the
  // missing-state error before their arguments are read, as `cloud_set_new_documents` with `{}`
  // shows.
  app_.locked = LockedLibrary{dir_.path()};
  for (const auto& row : rows) EXPECT_EQ(call(row.cmd, row.args), row.locked) << row.cmd << " locked";
  app_.locked.reset();
  app_.store = schema_store(dir_.path());
  for (const auto& row : rows) EXPECT_EQ(call(row.cmd, row.args), row.open) << row.cmd << " open";
}

// `other` differs from any key this library was made with; its code decodes but does not open the
// library, "9AAA" does not even decode, and in neither case is anything saved to the credentials.
TEST_F(LibraryCommands, RecoveryRefusesAKeyThatDoesNotOpenTheLibrary) {
  app_.locked = LockedLibrary{dir_.path()};
  MasterKey other{};
  other[5] = 7;
  const std::string code = encode_recovery_key(other);
  EXPECT_EQ(call("recover_library", R"({"code": ")" + code + R"("})"),
            "err:That recovery key doesn't open this library. Check each group of four and try again.");
  EXPECT_EQ(call("recover_library", R"({"code": "9AAA"})"),
            "err:That doesn't look like a recovery key: check it and try again.");
  EXPECT_TRUE(credentials_.items.empty());
}

// The library is created with `master` and closed at the end of the block, so its file is on disk
// before bytes in it are changed.
TEST_F(LibraryCommands, RecoveryTellsADamagedDatabaseFromAWrongKey) {
  const std::string damaged =
      "err:The library's database is damaged: file is not a database. Restore the library folder from a backup.";
  const std::string wrong = "err:That recovery key doesn't open this library. Check each group of four and try again.";
  MasterKey master{};
  master[3] = 9;
  MasterKey other{};
  other[5] = 7;
  const auto folder = dir_.path() / "library";
  {
    auto store = open_library(folder, derive_library_keys(master), module_schema_additions());
    ASSERT_TRUE(store);
  }
  const auto code = [](const MasterKey& key) { return R"({"code": ")" + encode_recovery_key(key) + R"("})"; };
  // Flips bit 0x10 of the byte at `at`, so a second call at the same offset restores the file; it
  // seeks before both the read and the write so the byte is written back where it was read.
  auto flip = [&](std::streamoff at) {
    std::fstream f(folder / "tessaly.db", std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(at);
    char c = 0;
    f.get(c);
    f.seekp(at);
    f.put(static_cast<char>(c ^ 0x10));
  };
  app_.locked = LockedLibrary{folder};

  // The first page damaged past its salt: the right key shows it.
  flip(300);
  EXPECT_EQ(call("recover_library", code(master)), damaged);
  EXPECT_EQ(call("recover_library", code(other)), wrong);
  flip(300);

  // The salt damaged: no key opens any page, but the key kept for this
  // library is the right one, so it is the database that is at fault.
  flip(3);
  // With no key kept yet, the right key cannot be told from a wrong one, so the wrong-key text
  // comes back.
  EXPECT_EQ(call("recover_library", code(master)), wrong) << "no key kept yet";
  ASSERT_TRUE(save_library_key(credentials_, master));
  const auto kept = credentials_.items;
  EXPECT_EQ(call("recover_library", code(master)), damaged);
  EXPECT_EQ(call("recover_library", code(other)), wrong);
  // Recovery calls that fail leave the kept credentials exactly as they were.
  EXPECT_EQ(credentials_.items, kept);
}

// No store is needed for secrets: the value is trimmed ("  sk-1\n" is kept as "sk-1"), names are
// matched case by case, and after removal the secret reads as null.
TEST_F(LibraryCommands, SecretsAreTrimmedAndUnknownNamesRefused) {
  EXPECT_EQ(call("set_secret", R"({"name": "openrouter", "value": "  sk-1\n"})"), "ok:null");
  EXPECT_EQ(call("get_secret", R"({"name": "openrouter"})"), "ok:\"sk-1\"");
  EXPECT_EQ(call("set_secret", R"({"name": "OpenRouter", "value": "x"})"), "err:Unknown secret.");
  EXPECT_EQ(call("remove_secret", R"({"name": "openrouter"})"), "ok:null");
  EXPECT_EQ(call("get_secret", R"({"name": "openrouter"})"), "ok:null");
}

// A call replaces the whole list for its key: the array entry with a blank name is dropped but
// keeps its place, so the sorts read 0 and 2; "Deposit receipt " loses its trailing space; the
// given id "front" is not stored; the list under "other" is untouched.
TEST_F(LibraryCommands, EventPapersReplaceTheWholeListOrNothing) {
  app_.store = schema_store(dir_.path());
  EXPECT_EQ(call("set_event_papers", R"({"key": "k", "papers": [{"name": "Old"}]})"), "ok:null");
  EXPECT_EQ(call("set_event_papers", R"({"key": "other", "papers": [{"name": "Kept"}]})"), "ok:null");
  EXPECT_EQ(
      call(
          "set_event_papers",
          R"({"key": "k", "papers": [{"id": "front", "name": "Lease"}, ["x", "  ", null], {"name": "Deposit receipt ", "documentId": null}]})"),
      "ok:null");
  EXPECT_EQ(query("select name, document_id, sort from event_papers where event_key = 'k' order by sort"),
            "Lease|NULL|0;Deposit receipt|NULL|2;");
  EXPECT_EQ(query("select count(*) from event_papers where id = 'front'"), "0;");

  // A paper naming no document fails the whole call; the old list stays.
  EXPECT_NE(call("set_event_papers", R"({"key": "k", "papers": [{"name": "A"}, {"name": "B", "documentId": "none"}]})")
                .rfind("err:", 0),
            std::string::npos);
  EXPECT_EQ(query("select name from event_papers where event_key = 'k' order by sort"), "Lease;Deposit receipt;");

  // An error inside one paper is reported against the whole `papers` argument.
  EXPECT_EQ(call("set_event_papers", R"({"key": "k", "papers": [{"id": null, "name": "A"}]})"),
            "err:invalid args `papers` for command `set_event_papers`: invalid type: null, expected a string");
  EXPECT_EQ(call("set_event_papers", R"({"key": "k", "papers": [["a", "b"]]})"),
            "err:invalid args `papers` for command `set_event_papers`: invalid length 2, expected struct Paper with 3 "
            "elements");
  // An empty list clears only the papers of "k".
  EXPECT_EQ(call("set_event_papers", R"({"key": "k", "papers": []})"), "ok:null");
  EXPECT_EQ(query("select count(*) from event_papers where event_key = 'k'"), "0;");
  EXPECT_EQ(query("select name from event_papers where event_key = 'other'"), "Kept;");
}

TEST_F(LibraryCommands, OpportunityStatusAndNewDocumentsSetting) {
  app_.store = schema_store(dir_.path());
  // The status text is matched exactly, so "Done" is refused; an unknown key such as "nobody" is
  // accepted.
  EXPECT_EQ(call("set_opportunity_status", R"({"key": "k", "status": "Done"})"), "err:Unknown status: Done");
  EXPECT_EQ(call("set_opportunity_status", R"({"key": "nobody", "status": "dismissed"})"), "ok:null");
  EXPECT_EQ(call("cloud_set_new_documents", R"({"on": false})"), "ok:null");  // no account: nothing changes
  EXPECT_EQ(query("select count(*) from cloud_account"), "0;");
  app_.store->with_conn(
      [](Connection& c) { EXPECT_TRUE(c.exec("insert into cloud_account (id, uid) values (1, 'u')")); });
  // Once an account row exists, the setting is stored, false as 0.
  EXPECT_EQ(call("cloud_set_new_documents", R"({"on": false})"), "ok:null");
  EXPECT_EQ(query("select new_documents from cloud_account"), "0;");
  EXPECT_EQ(
      call("cloud_set_new_documents", R"({"on": "yes"})"),
      R"(err:invalid args `on` for command `cloud_set_new_documents`: invalid type: string "yes", expected a boolean)");
}

// `PATH` is set to one empty folder, so the model server command is found only once the script is
// put there and made executable.
TEST_F(LibraryCommands, ModelServerIsFoundOnPathAndStartedDetached) {
  const auto bin = dir_.path() / "bin";
  std::filesystem::create_directories(bin);
  tessaly::testing::ScopedEnv path("PATH", bin.string());
  EXPECT_EQ(call("ollama_installed"), "ok:false");
  EXPECT_EQ(call("open_ollama"), "err:No such file or directory");

  const auto marker = dir_.path() / "started";
  {
    std::ofstream script(bin / "ollama");
    // The script writes its first argument to `marker`, which shows how it was started.
    script << "#!/bin/sh\necho \"$1\" > '" << marker.string() << "'\n";
  }
  EXPECT_EQ(call("ollama_installed"), "ok:false");  // not executable yet
  ::chmod((bin / "ollama").c_str(), 0700);
  EXPECT_EQ(call("ollama_installed"), "ok:true");
  EXPECT_EQ(call("open_ollama"), "ok:null");
  // The start returns without waiting, so the test polls for the marker for up to 200 × 10 ms and
  // then waits 20 ms more so the write is finished before it reads "serve\n".
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tessaly::testing::read_text(marker), "serve\n");
}

}  // namespace
}  // namespace tessaly
