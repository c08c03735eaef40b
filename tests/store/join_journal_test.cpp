/*
 * Tests the journal that records a join (moving a library from an old master key to a new one) and
 * finish_join, which settles a join that was cut short. StagedJoin lays out such a join: the
 * database under the old key, a staged copy under the new key, an empty log, one stored file with
 * its staged sibling, and a journal naming them all, with key items kept in a memory credential
 * store. A test writes the journal, sets the key items, and calls finish_join. It then checks
 * which copies survived, which key opens the database, which items remain, and whether the journal
 * is gone.
 */
#include "store/join_journal.h"
#include "core/library_layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/encoding.h"
#include "secrets/library_key.h"
#include "support/memory_store.h"
#include "store/open.h"
#include "store/startup.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// A join cut short: the database under the old key, a staged copy under the
// new one, one stored file with its staged sibling, and a journal.
struct StagedJoin {
  StagedJoin() : folder_(dir_ / "lib") {
    fs::create_directories(folder_ / "files");
    // The staged database is made under the new key, so after finish_join the key that opens the
    // library shows which copy was kept.
    make_database(folder_ / "tessaly.db", old_);
    make_database(folder_ / "tessaly.db.rekeyed", new_);
    // The empty log belongs to the old database. A forward finish must remove it along with the
    // old file, which the cases test checks.
    testing::write_text(folder_ / "tessaly.db-wal", "");
    testing::write_text(folder_ / "files" / "a", "old a");
    testing::write_text(folder_ / "files" / "a.rekeyed", "new a");
    // The journal stores check values derived from the keys, not the keys themselves; the first
    // test confirms the new key's hex never appears in the written text.
    journal_.old_key_check = join_key_check(old_);
    journal_.new_key_check = join_key_check(new_);
    journal_.backup = dir_ / "lib.backup-before-join-1";
    journal_.database = folder_ / "tessaly.db";
    journal_.staged_database = folder_ / "tessaly.db.rekeyed";
    journal_.files = {{folder_ / "files" / "a", folder_ / "files" / "a.rekeyed"}};
  }

  // ASSERT_TRUE inside this void helper returns from make_database only, so a failure is reported
  // but the constructor still goes on.
  static void make_database(const fs::path& path, const MasterKey& master) {
    auto conn = open_keyed(path, derive_library_keys(master).database_key);
    ASSERT_TRUE(conn->exec("create table t(a)"));
  }

  // A nullopt key erases the item, so a case can model an item that was never saved or was lost;
  // keys are stored as hex under kServiceId.
  void put(std::string_view account, const std::optional<MasterKey>& key) {
    std::pair<std::string, std::string> where{std::string(kServiceId), std::string(account)};
    if (key)
      credentials_.items[where] = to_hex(*key);
    else
      credentials_.items.erase(where);
  }
  // A missing item reads as "", which matches the cases table's convention for "none".
  std::string item(std::string_view account) {
    auto it = credentials_.items.find({std::string(kServiceId), std::string(account)});
    return it == credentials_.items.end() ? "" : it->second;
  }

  TempDir dir_;
  fs::path folder_;
  MasterKey old_ = testing::test_master(1), new_ = testing::test_master(2);
  JoinJournal journal_;
  MemoryCredentialStore credentials_;
};

class FinishJoin : public ::testing::Test, protected StagedJoin {};

TEST_F(FinishJoin, JournalReadsBackAsWrittenAndRefusesAnythingElse) {
  journal_.complete = true;
  // This name has a newline and a byte that is not UTF-8, so a line-based journal must encode
  // paths for this one to read back whole.
  journal_.files.emplace_back(folder_ / "files" / "odd\nname \xff", folder_ / "files" / "odd\nname \xff.rekeyed");
  ASSERT_TRUE(write_join_journal(folder_, journal_));
  auto back = read_join_journal(folder_);
  ASSERT_TRUE(back && *back) << (back ? "none" : back.error());
  EXPECT_TRUE((*back)->complete);
  EXPECT_EQ((*back)->new_key_check, journal_.new_key_check);
  EXPECT_EQ((*back)->staged_database, journal_.staged_database);
  EXPECT_EQ((*back)->files, journal_.files);
  const std::string good = testing::read_text(layout::join_journal_path(folder_));
  EXPECT_EQ(good.find(to_hex(new_)), std::string::npos) << "the journal holds a key";

  auto replace = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The journal ends up with two file lines, the constructor's and the odd one, so "end 2" is
  // right and "end 1" must be refused.
  const std::string damaged[] = {
      good.substr(0, good.size() - 1),          // the last line cut short
      good.substr(0, good.find("end ")),        // no end
      replace("end 2", "end 1"),                // a file line lost
      replace("state complete", "state done"),  // unknown state
      replace("tessaly join journal 1", "tessaly join journal 2"),
      replace("new-key ", "new-key 0"),  // not a check value
      replace("backup ", "backup zz"),   // not hexadecimal
      "",
  };
  for (const auto& text : damaged) {
    testing::write_text(layout::join_journal_path(folder_), text);
    auto read = read_join_journal(folder_);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(),
              fmt::format("The join journal {} is damaged.", layout::join_journal_path(folder_).string()));
  }
  // A missing journal is not an error: it reads as success holding no journal, unlike a damaged
  // one.
  fs::remove(layout::join_journal_path(folder_));
  auto none = read_join_journal(folder_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Which way a start finishes a join, by what the key items hold.
TEST_F(FinishJoin, GoesForwardOnlyWithACompleteJournalAndTheNewKeySaved) {
  struct Case {
    const char* name;
    bool complete;
    std::optional<MasterKey> library_item, before_item;
    bool forward;
    std::string library_item_after;  // "" for none
    std::string before_item_after;
  } cases[] = {
      {"new key saved", true, new_, old_, true, to_hex(new_), ""},
      {"new key not saved yet", true, old_, old_, false, to_hex(old_), ""},
      {"old key not kept yet", true, old_, std::nullopt, false, to_hex(old_), ""},
      {"staging, new key somehow saved", false, new_, old_, false, to_hex(old_), ""},
      {"library item lost, old key kept", true, std::nullopt, old_, false, to_hex(old_), ""},
      {"no old key anywhere", false, std::nullopt, std::nullopt, false, "", ""},
      // Neither key of this join: nothing is taken as the old key, and what
      // does not open the library is not let go.
      {"keys of another join", true, testing::test_master(3), testing::test_master(4), false,
       to_hex(testing::test_master(3)), to_hex(testing::test_master(4))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // finish_join consumes the staged files and the journal, so each case needs a freshly staged
    // folder.
    StagedJoin fresh;  // each case on its own folder
    fresh.journal_.complete = c.complete;
    ASSERT_TRUE(write_join_journal(fresh.folder_, fresh.journal_));
    fresh.put(kMasterKeyAccount, c.library_item);
    fresh.put(kBeforeJoinAccount, c.before_item);

    // finish_join reports success in every case, even when no key is found anywhere; the outcome
    // shows only in the files and items.
    ASSERT_TRUE(finish_join(fresh.folder_, fresh.credentials_));

    auto db = fresh.folder_ / "tessaly.db";
    EXPECT_EQ(testing::read_text(fresh.folder_ / "files" / "a"), c.forward ? "new a" : "old a");
    EXPECT_FALSE(fs::exists(fresh.folder_ / "files" / "a.rekeyed"));
    EXPECT_FALSE(fs::exists(fresh.journal_.staged_database));
    EXPECT_EQ(key_opens_library(fresh.folder_, derive_library_keys(c.forward ? new_ : old_).database_key), true);
    // The log exists afterwards exactly when the join was undone: the forward case replaces the
    // database and drops the old log with it.
    EXPECT_EQ(fs::exists(fs::path(db.string() + "-wal")), !c.forward) << "the old log goes with the old database";
    EXPECT_EQ(fresh.item(kMasterKeyAccount), c.library_item_after);
    // The kept key goes once the key in the item opens the library.
    EXPECT_EQ(fresh.item(kBeforeJoinAccount), c.before_item_after);
    EXPECT_FALSE(fs::exists(layout::join_journal_path(fresh.folder_)));
  }
}

TEST_F(FinishJoin, AKeyStoreThatCannotBeReadLeavesTheJournalForLater) {
  ASSERT_TRUE(write_join_journal(folder_, journal_));
  // When the key items cannot be read, finish_join still succeeds but leaves the journal and the
  // staged sibling alone, so a later start can decide which way to go.
  credentials_.fail_reads = "the keyring is locked";
  ASSERT_TRUE(finish_join(folder_, credentials_));
  EXPECT_TRUE(fs::exists(layout::join_journal_path(folder_)));
  EXPECT_TRUE(fs::exists(folder_ / "files" / "a.rekeyed"));
}

}  // namespace
}  // namespace tessaly
