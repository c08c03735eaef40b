/*
 * Tests joining this library to another cloud library: join_cloud_library takes the open store,
 * the file-kept credentials, a JoinRequest built from the other library's recovery code and check
 * blob, and a restart callback. Each test reads the outcome from the returned error or a thrown
 * Restarted, from the backup folders beside the library, from the credential items and from a
 * fresh start-up. JoinSeams fix the time the backup is named with and run after each named step,
 * which the tests use to trace the steps, block a rename or crash a forked child.
 * JoinLibrary::restore hands each looped case the library as built, so no case sees another's
 * changes.
 */
#include "cloud/join.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cloud/library_check.h"
#include "core/files.h"
#include "core/encoding.h"
#include "join_library.h"
#include "keys/library_keys.h"
#include "secrets/library_key.h"
#include "store/join_journal.h"
#include "core/library_layout.h"
#include "store/open.h"
#include "store/columns.h"
#include "store/startup.h"
#include "store/stored_files.h"

namespace tessaly {
namespace {

using testing::JoinLibrary;
using testing::OtherLibrary;
using testing::Restarted;
namespace fs = std::filesystem;

// Every error of a join that stops before any key changes ends with this text, so expected errors
// are built from it.
constexpr std::string_view kUnchanged = " Your library is unchanged.";

// Passed as the restart callback: a join that gets through leaves by the Restarted exception, so
// the test sees the state the app's restart would find.
void restart_by_throwing() { throw Restarted{}; }

// The uid "user-1" given here is what account_of reads back after a join that went through.
JoinRequest request_for(const OtherLibrary& other) { return JoinRequest{other.code, other.check, "user-1", "a@b.c"}; }

std::string account_of(Store& store) {
  return store.with_conn([](Connection& c) {
    auto stmt = c.prepare("select uid from cloud_account");
    auto uid = read_optional(*stmt, [](ColumnReader& c) { return c.text(); }).value();
    return uid ? *uid : std::string("<none>");
  });
}

// The library folder is named lib, so a join whose time seam returns 1700000000 leaves
// lib.backup-before-join-1700000000 in the parent folder; this lists every such entry.
std::vector<fs::path> backups_of(const JoinLibrary& library) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(library.parent())) {
    if (entry.path().filename().string().starts_with("lib.backup-before-join-")) out.push_back(entry.path());
  }
  return out;
}

// Six wrong keys: a code with a group too many in front, a code short of its first five
// characters, yet another library's check, the right check with its last bit flipped, a
// right-keyed seal of other text, and an empty check. Each is refused with its own text before any
// backup or account exists.
TEST(Join, AKeyThatDoesNotFitChangesNothing) {
  JoinLibrary library;
  auto store = library.open();
  auto other = testing::other_library();
  auto keys = derive_library_keys(other.master);
  Bytes damaged = other.check;
  damaged.back() ^= 1;
  struct Case {
    std::string code;
    Bytes check;
    std::string error;
  } cases[] = {
      {"9AAA-" + other.code, other.check, "That doesn't look like a recovery key: check it and try again."},
      {other.code.substr(5), other.check, "That recovery key is too short or too long."},
      {other.code, testing::other_library().check, std::string(kJoinWrongKeyText)},
      {other.code, damaged, std::string(kJoinWrongKeyText)},
      {other.code, seal(keys.record_key, to_bytes("Another check text...")).value(), std::string(kJoinWrongKeyText)},
      {other.code, {}, std::string(kJoinWrongKeyText)},
  };
  for (const auto& c : cases) {
    // Unlike request_for, no email is given here.
    auto joined = join_cloud_library(*store, library.credentials(), {c.code, c.check, "user-1", std::nullopt},
                                     restart_by_throwing);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), c.error);
  }
  EXPECT_EQ(account_of(*store), "<none>");
  EXPECT_TRUE(backups_of(library).empty());
  // Drops this test's handle on the store before start-up opens the library again.
  store.reset();
  library.expect_whole(*library.open(), library.master());
}

TEST(Join, TheJoinedLibraryOpensWithTheNewKeyAndKeepsEverything) {
  JoinLibrary library;
  auto store = library.open();
  auto other = testing::other_library();
  auto next = derive_library_keys(other.master);
  std::vector<std::string> steps;
  // The first seam fixes the time in the backup's name; the second records each step's name in the
  // order the join reports it.
  JoinSeams seams{[] { return std::int64_t{1'700'000'000}; }, [&](std::string_view step) { steps.emplace_back(step); }};

  // The join runs to the restart callback, which throws; everything below checks what a restart
  // would find.
  EXPECT_THROW((void)join_cloud_library(*store, library.credentials(), request_for(other), restart_by_throwing, seams),
               Restarted);

  // Every step ran, in order, once for each file that was there.
  EXPECT_EQ(fmt::format("{}", fmt::join(steps, ",")),
            "backup,journal,staged file,staged file,staged file,staged file,export,complete,old key,new key,"
            "rename,rename,rename,rename,close,wal,shm,database");
  // Before the restart: files and database under the new keys, the plain
  // file sealed too, the old key kept beside the new one.
  for (const auto& text : {"%PDF-1.4 first", "plain paper"}) {
    // Each stored file now carries a sealed header, the plain one too, and opens only with the
    // keys derived from the other master.
    auto bytes = read_file(library.stored_path_of(text)).value();
    ASSERT_TRUE(has_sealed_header(bytes)) << text;
    EXPECT_EQ(to_text(open_file_bytes(next, bytes).value()), text);
  }
  EXPECT_TRUE(key_opens_library(library.folder(), next.database_key));
  // Both items hold hex: the master item now the other library's key, the before-join item this
  // library's own.
  EXPECT_EQ(library.credentials().item(kMasterKeyAccount), to_hex(other.master));
  EXPECT_EQ(library.credentials().item(kBeforeJoinAccount), to_hex(library.master()));

  // The backup: beside the library under its name and the time, every
  // folder and regular file at every depth, a link to a file by content;
  // no opened copies, socket, FIFO or link to a folder.
  auto backup = library.parent() / "lib.backup-before-join-1700000000";
  EXPECT_EQ(backups_of(library), std::vector<fs::path>{backup});
  EXPECT_EQ(testing::read_text(backup / "notes" / "deep" / "note.txt"), "nested");
  // The link to the nested note was copied as a regular file holding the note's text, not as a
  // link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(backup / "note-link")));
  EXPECT_EQ(testing::read_text(backup / "note-link"), "nested");
  EXPECT_TRUE(fs::is_regular_file(backup / "tessaly.db"));
  // symlink_status makes a left-behind link count as existing even where it leads nowhere.
  for (const char* left_out : {"opened", "mcp.sock", "pipe", "notes-link"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup / left_out))) << left_out;
  }
  // The backup's files are the old ones: they open with the old key.
  auto old_keys = derive_library_keys(library.master());
  // The backup's files folder keeps each stored file's name, so the stored path's file name finds
  // the old copy.
  auto backed_up = read_file(backup / "files" / fs::path(library.stored_path_of("second paper")).filename()).value();
  EXPECT_EQ(to_text(open_file_bytes(old_keys, backed_up).value()), "second paper");
  EXPECT_TRUE(key_opens_library(backup, old_keys.database_key));

  store.reset();
  // Start-up after the restart finds the library whole under the other master, with the request's
  // account recorded.
  auto reopened = library.open();
  library.expect_whole(*reopened, other.master);
  EXPECT_EQ(account_of(*reopened), "user-1");
}

// Each way a join stops before any key changes: its text, no staged file,
// journal or account left, the key as it was, and (unless the case spoilt a
// stored file on purpose) a library that opens whole as before.
TEST(Join, StopsBeforeAnyKeyChanges) {
  // The credential store's refusal; both key cases expect it followed by a full stop and
  // kUnchanged.
  const std::string refused_write = "Couldn't save the library key in the Keychain: the keyring refused the write";
  struct Case {
    std::string name;
    std::function<void(JoinLibrary&, Store&)> arrange;
    std::function<std::string(JoinLibrary&)> error;
    // Every case but the first stops after the backup is made, hence 1; intact is false where the
    // case spoils a stored file, so the library can't reopen whole.
    std::size_t backups = 1;
    bool intact = true;
  } cases[] = {
      {"account not recorded",
       [](JoinLibrary&, Store& s) {
         (void)s.with_conn([](Connection& c) { return c.exec("drop table cloud_last_uid"); });
       },
       [](JoinLibrary&) { return std::string("no such table: cloud_last_uid"); }, 0},
      {"backup not made",
       [](JoinLibrary& l, Store&) {
         // Seventy nested "d" folders inside the library make the backup stop with "nested too
         // deeply".
         fs::path deep = l.folder();
         for (int i = 0; i < 70; ++i) deep /= "d";
         fs::create_directories(deep);
       },
       [](JoinLibrary&) { return std::string("Couldn't make a backup first: The folder is nested too deeply."); }},
      {"changed file",
       [](JoinLibrary& l, Store&) { testing::write_text(l.stored_path_of("plain paper"), "plain paper, changed"); },
       [](JoinLibrary& l) {
         return fmt::format("Stopped: {} didn't read back the same.{}", l.stored_path_of("plain paper"), kUnchanged);
       },
       1, false},
      {"sealed file that no longer opens",
       [](JoinLibrary& l, Store&) {
         // Flipping a bit of the last byte makes the sealed file fail to open under the file key.
         auto bytes = read_file(l.stored_path_of("second paper")).value();
         bytes.back() ^= 1;
         (void)write_file_durably(l.stored_path_of("second paper"), bytes);
       },
       [](JoinLibrary&) { return std::string(kDamagedFileText) + std::string(kUnchanged); }, 1, false},
      {"path outside the files folder",
       [](JoinLibrary& l, Store& s) {
         // Points document p1's stored path at a file beside the library, outside its files
         // folder.
         testing::write_text(l.parent() / "elsewhere.txt", "x");
         (void)s.with_conn([&](Connection& c) {
           return c.exec(fmt::format("update documents set stored_path = '{}' where id = 'p1'",
                                     (l.parent() / "elsewhere.txt").string()));
         });
       },
       [](JoinLibrary& l) {
         return fmt::format("Stopped: {} is outside the library's files folder.{}",
                            (l.parent() / "elsewhere.txt").string(), kUnchanged);
       },
       1, false},
      {"link leading outside",
       [](JoinLibrary& l, Store&) {
         // The link's target holds the same text as the file, so only where it leads can stop the
         // join.
         testing::write_text(l.parent() / "elsewhere.txt", "plain paper");
         fs::remove(l.stored_path_of("plain paper"));
         fs::create_symlink(l.parent() / "elsewhere.txt", l.stored_path_of("plain paper"));
       },
       [](JoinLibrary& l) {
         return fmt::format("Stopped: {} is outside the library's files folder.{}", l.stored_path_of("plain paper"),
                            kUnchanged);
       },
       1, false},
      {"unreadable file",
       [](JoinLibrary& l, Store&) {
         // A folder where the file was makes reading it fail with "Is a directory".
         fs::remove(l.stored_path_of("plain paper"));
         fs::create_directory(l.stored_path_of("plain paper"));
       },
       [](JoinLibrary& l) {
         return fmt::format("Stopped: {} could not be read: Is a directory.{}", l.stored_path_of("plain paper"),
                            kUnchanged);
       },
       1, false},
      {"staged file not written",
       [](JoinLibrary& l, Store&) { fs::create_directory(l.stored_path_of("plain paper") + ".rekeyed"); },
       [](JoinLibrary& l) {
         return fmt::format("{}.rekeyed: Is a directory.{}", l.stored_path_of("plain paper"), kUnchanged);
       },
       1, false},
      {"old key not kept", [](JoinLibrary& l, Store&) { l.credentials().fail_writes_to = kBeforeJoinAccount; },
       [&](JoinLibrary&) { return refused_write + "." + std::string(kUnchanged); }},
      {"new key not saved", [](JoinLibrary& l, Store&) { l.credentials().fail_writes_to = kMasterKeyAccount; },
       [&](JoinLibrary&) { return refused_write + "." + std::string(kUnchanged); }},
  };
  // One library for all cases; restore at the top of each loop also removes the previous case's
  // backup.
  JoinLibrary library;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    library.restore();
    auto store = library.open();
    c.arrange(library, *store);
    auto joined =
        join_cloud_library(*store, library.credentials(), request_for(testing::other_library()), restart_by_throwing);
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), c.error(library));
    EXPECT_EQ(backups_of(library).size(), c.backups);
    // Whatever step stopped it, no journal and no staged copy of the database or of a file is
    // left.
    EXPECT_FALSE(fs::exists(layout::join_journal_path(library.folder())));
    EXPECT_FALSE(fs::exists(library.folder() / "tessaly.db.rekeyed"));
    EXPECT_FALSE(fs::exists(library.stored_path_of("second paper") + ".rekeyed"));
    // Cleared before any further credential write, so only the case's own join meets the refusal.
    library.credentials().fail_writes_to.clear();
    EXPECT_EQ(library.credentials().item(kMasterKeyAccount), to_hex(library.master()));
    EXPECT_EQ(library.credentials().item(kBeforeJoinAccount), "");
    EXPECT_EQ(account_of(*store), "<none>");
    // A case that spoilt a file can't pass the whole-library check, so it ends here.
    if (!c.intact) continue;
    store.reset();
    library.expect_whole(*library.open(), library.master());
    // Start-up finding the library whole removes the backup the stopped join made.
    EXPECT_TRUE(backups_of(library).empty()) << "a start that finds the library whole keeps no copy of it";
  }
}

// A rename that fails after the new key is saved is reported with the
// backup; the next start keeps trying, and completes once it can.
TEST(Join, RenamesThatFailAreCompletedByALaterStart) {
  JoinLibrary library;
  auto store = library.open();
  auto other = testing::other_library();
  const std::string blocked = library.stored_path_of("second paper");
  JoinSeams seams;
  // Right after the new key is saved, the second paper's file becomes a folder with content, so
  // renaming its staged copy onto it fails.
  seams.after_step = [&](std::string_view step) {
    if (step != "new key") return;
    fs::remove(blocked);
    fs::create_directories(fs::path(blocked) / "in-the-way");
  };
  auto joined = join_cloud_library(*store, library.credentials(), request_for(other), restart_by_throwing, seams);
  ASSERT_FALSE(joined);
  auto backup = backups_of(library).at(0);
  EXPECT_EQ(joined.error(), fmt::format("{}: Is a directory. A copy from before is in {}.", blocked, backup.string()));
  EXPECT_EQ(account_of(*store), "<none>");
  store.reset();

  // Starts the library as the app would, with the test's credential store and an app data folder
  // that does not exist.
  auto start_again = [&] {
    StartupOptions options;
    options.credentials = &library.credentials();
    options.app_data_folder = []() -> Result<fs::path> { return fs::path("/nonexistent"); };
    return start_library(options);
  };
  // The start tries the rename again, meets the same folder and refuses to open, naming the
  // library, the path and the backup.
  auto refused = start_again();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            fmt::format("Could not open the library in {}: {}: Is a directory. A copy from before is in {}.",
                        library.folder().string(), blocked, backup.string()));

  // With the folder gone, the next start completes the rename and the library opens whole under
  // the other master.
  fs::remove_all(blocked);
  library.expect_whole(*library.open(), other.master);
}

// A crash after any step of a join, then a start: the library opens whole
// with one key, the old one until the new one was saved, the new one after.
TEST(Join, ACrashAtAnyStepLeavesALibraryThatOpensWithOneKey) {
  // The child's exit codes: crashed after the chosen step, reached the restart, or came back from
  // the join without either.
  constexpr int kCrashed = 41, kRestarted = 42, kFailed = 43;
  JoinLibrary library;
  // crash_after 1 crashes after the first step, 2 after the second, and so on, until a run gets
  // through to the restart.
  for (int crash_after = 1;; ++crash_after) {
    SCOPED_TRACE(fmt::format("crash after step {}", crash_after));
    library.restore();
    auto other = testing::other_library();
    const fs::path step_file = library.parent() / "step";

    // A forked child can _exit in mid-join like a crash, without unwinding; the parent then opens
    // the library as the next start would.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto store = library.open();
      int steps = 0;
      JoinSeams seams;
      seams.after_step = [&](std::string_view step) {
        // On the crash_after-th step the child writes that step's name durably, then exits at
        // once.
        if (++steps < crash_after) return;
        (void)write_file_durably(step_file, to_bytes(step));
        ::_exit(kCrashed);
      };
      (void)join_cloud_library(
          *store, library.credentials(), request_for(other), [] { ::_exit(kRestarted); }, seams);
      ::_exit(kFailed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A join that comes back failed; every run must crash or restart.
    ASSERT_NE(WEXITSTATUS(status), kFailed);

    // The step the child died after, or "restart" when it got through every step.
    const std::string step = WEXITSTATUS(status) == kCrashed ? testing::read_text(step_file) : "restart";
    SCOPED_TRACE(step);
    // From "new key" on, a start completes the join forward; after any earlier step it goes back
    // to the old key. With crash_after 1, the crash follows "backup", so the old master opens it,
    // with no account and no backup.
    const std::set<std::string> after_new_key = {"new key", "rename", "close", "wal", "shm", "database", "restart"};
    auto store = library.open();
    const bool forward = after_new_key.contains(step);
    library.expect_whole(*store, forward ? other.master : library.master());
    // The account exists exactly when the join went through: one that went
    // back must not upload under the keys it gave up.
    EXPECT_EQ(account_of(*store), forward ? "user-1" : "<none>");
    // The backup stays only where it is the one copy under the old key.
    EXPECT_EQ(backups_of(library).size(), forward ? 1u : 0u);
    // Reaching the restart ends the loop, after more than fifteen crash points were tried.
    if (WEXITSTATUS(status) == kRestarted) {
      EXPECT_GT(crash_after, 15);
      break;
    }
  }
}

}  // namespace
}  // namespace tessaly
