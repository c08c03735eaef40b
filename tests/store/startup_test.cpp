/*
 * Drives start_library end to end inside a temporary home. It covers first starts, locked
 * libraries, keyring failures, encrypting plain libraries, moving the previous folder, lost or
 * damaged databases, the start-up lock, and folders or locks that block writing. The Startup
 * fixture points HOME, XDG_DATA_HOME and TESSALY_DIR at folders under dir_ and keeps keys in an
 * in-memory credential store. Its hooks record whether the AI bridge started and whether clients
 * were refreshed. Each start returns either an error with a code and text, or a variant holding
 * OpenedLibrary or LockedLibrary.
 */
#include "store/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <functional>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files.h"
#include "core/encoding.h"
#include "secrets/library_key.h"
#include "support/memory_store.h"
#include "store/columns.h"
#include "store/open.h"
#include "store/startup_lock.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

class Startup : public ::testing::Test {
 protected:
  Startup()
      : home_("HOME", (dir_ / "home").string()),
        xdg_("XDG_DATA_HOME", (dir_ / "data").string()),
        library_("TESSALY_DIR", (dir_ / "lib").string()) {}

  // The bridge hook only records the folder it was given and returns nullptr, so no service runs
  // during tests. refreshed_ counts client refreshes.
  StartupOptions options() {
    StartupOptions o;
    o.credentials = &credentials_;
    o.app_data_folder = [this]() -> Result<fs::path> { return dir_ / "data" / "com.tessaly.app"; };
    o.hooks.refresh_ai_clients = [this] { ++refreshed_; };
    o.hooks.start_ai_bridge = [this](const std::shared_ptr<Store>&, const fs::path& folder) -> RunningService {
      bridged_ = folder;
      return nullptr;
    };
    return o;
  }

  void store_key(const MasterKey& key) {
    // The key is stored as hex under the service and account pair that the start reads it from.
    credentials_.items[{std::string(kServiceId), std::string(kMasterKeyAccount)}] = to_hex(key);
  }

  fs::path lib() const { return dir_ / "lib"; }

  TempDir dir_;
  testing::ScopedEnv home_, xdg_, library_;
  MemoryCredentialStore credentials_;
  int refreshed_ = 0;
  std::optional<fs::path> bridged_;
};

TEST_F(Startup, FirstStartMakesAKeyAndAnEncryptedLibrary) {
  auto outcome = start_library(options());
  ASSERT_TRUE(outcome) << outcome.error();
  auto* opened = std::get_if<OpenedLibrary>(&*outcome);
  ASSERT_TRUE(opened);
  auto* store = &opened->store;
  // The first start creates exactly one credential: the new master key.
  EXPECT_EQ(credentials_.items.size(), 1u);
  EXPECT_EQ((*store)->files_dir(), lib() / "files");
  EXPECT_EQ(testing::mode_of(lib()), 0700);
  EXPECT_EQ(testing::mode_of(lib() / "files"), 0700);
  EXPECT_EQ(bridged_, lib());
  // With TESSALY_DIR set, the library lives in lib(), and the AI bridge is still started on it.
  EXPECT_EQ(refreshed_, 0) << "TESSALY_DIR skips the previous edition and the AI client refresh";
  (*store)->with_conn([](Connection& c) {
    EXPECT_EQ(c.query_int("pragma foreign_keys").value(), 1);
    // The opened documents table has all 18 columns the schema test lists.
    EXPECT_EQ(c.query_int("select count(*) from pragma_table_info('documents')").value(), 18);
    auto mode = c.prepare("pragma journal_mode");
    EXPECT_EQ(collect_texts(*mode).value(), std::vector<std::string>{"wal"});
  });
  // Dropping the store closes the database, so its file can be checked for encryption.
  store->reset();
  EXPECT_TRUE(is_encrypted_file(lib() / "tessaly.db"));

  // The next start opens the same library with the stored key.
  auto again = start_library(options());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<OpenedLibrary>(*again));
  EXPECT_EQ(credentials_.items.size(), 1u);
}

TEST_F(Startup, EncryptedLibraryWithoutAFittingKeyIsLocked) {
  fs::create_directories(lib());
  {
    // The database is keyed with master 9, which is never placed in the credential store.
    auto conn = open_keyed(lib() / "tessaly.db", derive_library_keys(testing::test_master(9)).database_key);
    ASSERT_TRUE(conn->exec("create table t(a)"));
  }
  // Both with no stored key and with a wrong one, the start reports a locked library. It prints
  // nothing, creates no files folder and does not start the bridge.
  for (bool wrong_key_stored : {false, true}) {
    if (wrong_key_stored) store_key(testing::test_master(3));
    ::testing::internal::CaptureStderr();
    auto outcome = start_library(options());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(outcome) << outcome.error();
    auto* locked = std::get_if<LockedLibrary>(&*outcome);
    ASSERT_TRUE(locked) << wrong_key_stored;
    EXPECT_EQ(locked->folder, lib());
    EXPECT_FALSE(fs::exists(lib() / "files"));
    EXPECT_FALSE(bridged_);
  }
  EXPECT_TRUE(key_opens_library(lib(), derive_library_keys(testing::test_master(9)).database_key));
  EXPECT_FALSE(key_opens_library(lib(), derive_library_keys(testing::test_master(3)).database_key));
  EXPECT_FALSE(key_opens_library(dir_ / "nowhere", derive_library_keys(testing::test_master(9)).database_key));
}

TEST_F(Startup, KeyErrorsAreKeyFailures) {
  // Every credential read fails with this text, and the start must fail with key_unavailable,
  // carrying the text along.
  credentials_.fail_reads = "the keyring is locked";
  auto outcome = start_library(options());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, ErrorCode::key_unavailable);
  EXPECT_NE(outcome.error().text.find("the keyring is locked"), std::string::npos) << outcome.error();
  EXPECT_FALSE(fs::exists(lib() / "files"));
}

TEST_F(Startup, PlainLibraryWithPlainFilesIsEncryptedAndRepaired) {
  auto master = testing::test_master(4);
  store_key(master);
  auto keys = derive_library_keys(master);
  fs::create_directories(lib() / "files");
  fs::create_directories(lib() / "opened" / "d");
  testing::write_text(lib() / "files" / "a.pdf", "%PDF-1.4 plain");
  {
    auto plain = Connection::open(lib() / "tessaly.db");
    // Only the first schema batch is applied, to a database opened without a key, giving an older
    // plain library.
    ASSERT_TRUE(plain->exec(kSchemaBatches[0]));
    testing::insert_doc(*plain, {"a", "a", (lib() / "files" / "a.pdf").string(), testing::hash_of("%PDF-1.4 plain")});
  }
  auto outcome = start_library(options());
  ASSERT_TRUE(outcome) << outcome.error();
  auto store = std::get<OpenedLibrary>(*outcome).store;
  EXPECT_TRUE(is_encrypted_file(lib() / "tessaly.db"));
  // The plain stored file is now sealed and opens with the derived keys to its original bytes.
  EXPECT_EQ(to_text(open_file_bytes(keys, read_file(lib() / "files" / "a.pdf").value()).value()), "%PDF-1.4 plain");
  // Opened copies are removed during the start.
  EXPECT_FALSE(fs::exists(lib() / "opened"));
  store->with_conn([](Connection& c) {
    auto stmt = c.prepare("select mime from documents");
    // The mime is filled in from the file's content during the start.
    EXPECT_EQ(collect_texts(*stmt).value(), std::vector<std::string>{"application/pdf"});
  });
}

TEST_F(Startup, WithoutOverrideThePreviousEditionMovesAndClientsRefresh) {
  // Without TESSALY_DIR the library falls back to the app data folder, which turns on both the
  // move and the client refresh.
  testing::ScopedEnv unset("TESSALY_DIR", std::nullopt);
  auto old = dir_ / "data" / "com.quorrel.app";
  fs::create_directories(old);
  testing::write_text(old / "quorrel.db", "");
  auto outcome = start_library(options());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<OpenedLibrary>(*outcome));
  EXPECT_EQ(refreshed_, 1);
  // The old folder is gone, and its place is taken by an encrypted database under the new folder
  // name.
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(is_encrypted_file(dir_ / "data" / "com.tessaly.app" / "tessaly.db"));
}

TEST_F(Startup, ALostDatabaseBesideStoredFilesStopsTheStartAndTouchesNothing) {
  const auto files = lib() / "files";
  const std::string stored = "0f8e2c1a-3b4d-4e5f-8a9b-0c1d2e3f4a5b.pdf";
  // All four cases are run: key stored or not, and database deleted or left as an empty file.
  for (bool key_kept : {true, false}) {
    for (bool emptied : {false, true}) {
      SCOPED_TRACE(std::string(key_kept ? "key kept, " : "no key, ") + (emptied ? "emptied" : "deleted"));
      credentials_.items.clear();
      if (key_kept) store_key(testing::test_master(6));
      fs::remove_all(lib());
      fs::create_directories(files);
      testing::write_text(files / stored, "sealed bytes");
      if (emptied) testing::write_text(lib() / "tessaly.db", "");
      const auto keys_before = credentials_.items;

      auto outcome = start_library(options());
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().code, ErrorCode::key_unavailable) << "shown as a key failure is";
      EXPECT_EQ(outcome.error().text, lost_database_text(lib()));
      EXPECT_EQ(credentials_.items, keys_before) << "no key made";
      // Nothing is recreated or written. A deleted database stays absent and an emptied one stays
      // at zero bytes.
      EXPECT_EQ(fs::exists(lib() / "tessaly.db"), emptied);
      if (emptied) {
        EXPECT_EQ(fs::file_size(lib() / "tessaly.db"), 0u);
      }
      // lib() holds only files/ plus the empty database when there is one.
      EXPECT_EQ(std::distance(fs::directory_iterator(lib()), fs::directory_iterator()), emptied ? 2 : 1);
      EXPECT_EQ(testing::read_text(files / stored), "sealed bytes");
    }
  }
  // Files that are no stored files (a crash's sibling, something of the
  // user's) do not make a library of an empty folder.
  fs::remove_all(lib());
  fs::create_directories(files);
  testing::write_text(files / "notes.txt", "mine");
  testing::write_text(files / (stored + ".partial"), "half");
  auto fresh = start_library(options());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(std::holds_alternative<OpenedLibrary>(*fresh));
}

TEST_F(Startup, DamagedRowsStopTheStartAsDamageNeverAsAKey) {
  const auto master = testing::test_master(8);
  store_key(master);
  std::int64_t root = 0;
  {
    auto store = testing::open_test_library(lib(), 8);
    store->with_conn([&](Connection& c) {
      testing::insert_doc(c, {"d", "d.pdf", (lib() / "files" / "d.pdf").string(), "h"});
      // rootpage is the page number of the documents table's b-tree.
      root = c.query_int("select rootpage from sqlite_master where name = 'documents'").value();
    });
  }
  // Pages are numbered from 1, so page root starts at (root - 1) page sizes. For root 3 the
  // flipped bit sits 300 bytes into the third page, which damages that table's rows.
  testing::flip_bit(lib() / "tessaly.db", static_cast<std::uintmax_t>(root - 1) * kDatabasePageSize + 300);
  auto outcome = start_library(options());
  ASSERT_FALSE(outcome);
  // Damage found after the key opens the database is reported as damage with restore advice, not
  // as a key failure.
  EXPECT_EQ(outcome.error().text, "Could not open the library in " + lib().string() +
                                      ": The library's database is damaged: database disk image is malformed. "
                                      "Restore the library folder from a backup.");
}

TEST_F(Startup, BrokenDatabaseIsALibraryOpenError) {
  store_key(testing::test_master(5));
  fs::create_directories(lib());
  testing::write_text(lib() / "tessaly.db", "short");
  auto outcome = start_library(options());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text.rfind("Could not open the library in " + lib().string() + ": ", 0), 0u)
      << outcome.error();
  // The broken file is left exactly as it was.
  EXPECT_EQ(testing::read_text(lib() / "tessaly.db"), "short");
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST_F(Startup, SecondStartWaitsForTheFirst) {
  auto held = StartupLock::acquire(lib());
  ASSERT_TRUE(held) << held.error();
  // The second start runs on its own thread while this thread holds the start-up lock.
  auto second = std::async(std::launch::async, [this] { return start_library(options()); });
  // After 200 ms the second start has still not returned, so it is waiting on the lock.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  { auto release = std::move(*held); }
  auto outcome = second.get();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<OpenedLibrary>(*outcome));
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// What a start that cannot open the library says, run in a child process:
// as the user nobody when the tests run as root (whom no folder's mode
// refuses), so that modes mean what they say.
std::string start_error_in_child(const std::function<std::string()>& start) {
  // The child writes the start's text into the pipe and exits. The parent reads until end of file,
  // which comes once the child's write end is closed.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    constexpr uid_t kNobody = 65534;
    // The group must be dropped before the user, because after setuid to nobody the process may no
    // longer change its group. Exit code 3 marks a failed drop.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    const std::string text = start();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal or a non-zero exit is returned as a marker string, so it cannot be mistaken for a
  // start message.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fmt::format("<child ended with {}>", status);
  return out;
}

TEST_F(Startup, AFolderThatCannotBeWrittenOrALockHeldElsewhereIsNoKeyProblem) {
  store_key(testing::test_master(2));
  {
    // The first start creates the library that the later starts reopen.
    auto outcome = start_library(options());
    ASSERT_TRUE(outcome) << outcome.error();
  }
  auto start_text = [this] {
    auto outcome = start_library(options());
    if (!outcome) return outcome.error().text;
    return std::string(std::holds_alternative<OpenedLibrary>(*outcome) ? "<opened>" : "<locked>");
  };
  const std::string cannot_open = "Could not open the library in " + lib().string() + ": ";
  // Open to the user nobody, all but the library folder's write permission.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // As root, the library is handed to nobody so that its folder mode, not root's privilege,
  // decides what can be written.
  if (::geteuid() == 0) {
    for (const auto& entry : fs::recursive_directory_iterator(lib()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(lib().c_str(), 65534, 65534), 0);
  }
  // 0500 allows reading and entering the folder but not writing in it.
  ASSERT_EQ(::chmod(lib().c_str(), 0500), 0);
  const std::string read_only = start_error_in_child(start_text);
  // Write permission is restored before the expectation, so the lock half of the test can still
  // open the library.
  ASSERT_EQ(::chmod(lib().c_str(), 0700), 0);
  EXPECT_EQ(read_only, cannot_open +
                           "The library folder cannot be written (Permission denied). Nothing in the library was "
                           "changed or lost: let your user write in that folder, then open Tessaly again.");

  // Another process holds the database's lock.
  int ready[2], release[2];
  // ready tells the parent the lock is held, and release tells the child when to let go.
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    int fd = ::open((lib() / "tessaly.db").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // A zeroed flock has l_len 0, which covers the whole file. This write lock conflicts with any
    // lock the start tries to take on the database.
    if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(2);
    (void)!::write(ready[1], "x", 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c;
  // The parent waits until the child reports the lock is held, so the start below really meets it.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  const std::string locked = start_text();
  ::close(release[1]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_EQ(locked, cannot_open + std::string(kLibraryHeldElsewhereText));
  // Once the holder is gone, the same start opens the library normally.
  EXPECT_EQ(start_text(), "<opened>");
}

}  // namespace
}  // namespace tessaly
