/*
 * Tests how the library folder is chosen and how a previous edition's folder is carried over.
 * resolve_library_folder prefers TESSALY_DIR, made absolute. Otherwise it uses the app-data
 * function it is given and passes on that function's error. default_app_data_folder uses an
 * absolute XDG_DATA_HOME, or else HOME/.local/share. move_previous_library finds com.quorrel.app
 * beside the given folder and brings it in, renaming its database files.
 */
#include "store/library_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/startup.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(LibraryFolder, OverrideIsMadeAbsoluteAndEmptyCountsAsUnset) {
  TempDir dir;
  auto app_data = [&]() -> Result<fs::path> { return dir / "data" / "com.tessaly.app"; };
  {
    // An empty TESSALY_DIR counts as unset, so the app-data path is used and overridden stays
    // false.
    testing::ScopedEnv env("TESSALY_DIR", "");
    auto got = resolve_library_folder(app_data).value();
    EXPECT_EQ(got.path, dir / "data" / "com.tessaly.app");
    EXPECT_FALSE(got.overridden);
  }
  {
    // A relative value resolves against the current folder with the trailing slash dropped:
    // "rel/lib/" becomes current_path()/rel/lib.
    testing::ScopedEnv env("TESSALY_DIR", "rel/lib/");
    auto got = resolve_library_folder(app_data).value();
    EXPECT_EQ(got.path, fs::current_path() / "rel" / "lib");
    EXPECT_TRUE(got.overridden);
  }
  {
    testing::ScopedEnv env("TESSALY_DIR", std::nullopt);
    auto broken = []() -> Result<fs::path> { return fail("no data folder"); };
    EXPECT_EQ(resolve_library_folder(broken).error(), "no data folder");
  }
}

TEST(LibraryFolder, DefaultAppDataFolderFollowsXdgThenHome) {
  testing::ScopedEnv home("HOME", "/home/someone");
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(default_app_data_folder().value(), fs::path("/xdg/data/com.tessaly.app"));
  }
  // Unset, empty and relative XDG_DATA_HOME values all fall back to HOME, so "/home/someone" gives
  // /home/someone/.local/share/com.tessaly.app.
  for (std::optional<std::string> xdg_value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/data")}) {
    testing::ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
    EXPECT_EQ(default_app_data_folder().value(), fs::path("/home/someone/.local/share/com.tessaly.app"));
  }
}

// Both folders are siblings under dir_, because move_previous_library looks for the old folder
// next to the one it is given; "/" has no parent and fails.
class PreviousEdition : public ::testing::Test {
 protected:
  fs::path app() const { return dir_ / "com.tessaly.app"; }
  fs::path old() const { return dir_ / "com.quorrel.app"; }
  void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testing::write_text(path, text);
  }
  TempDir dir_;
};

// With no app folder yet, the old folder is renamed whole. An unchanged inode shows a rename
// rather than a copy, and quorrel.db with its -wal becomes tessaly.db.
TEST_F(PreviousEdition, WholeFolderMovesInOneRenameAndTheDatabaseIsRenamed) {
  put(old() / "quorrel.db", "db");
  put(old() / "quorrel.db-wal", "wal");
  put(old() / "files" / "a.pdf", "a");
  struct stat before {};
  ASSERT_EQ(::stat(old().c_str(), &before), 0);
  ASSERT_TRUE(move_previous_library(app()));
  EXPECT_FALSE(fs::exists(old()));
  struct stat after {};
  ASSERT_EQ(::stat(app().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "moved in one rename";
  EXPECT_EQ(testing::read_text(app() / "tessaly.db"), "db");
  EXPECT_EQ(testing::read_text(app() / "tessaly.db-wal"), "wal");
  EXPECT_FALSE(fs::exists(app() / "quorrel.db"));
  EXPECT_EQ(testing::read_text(app() / "files" / "a.pdf"), "a");
  ASSERT_TRUE(move_previous_library(app())) << "a second start finds nothing to do";
}

// An existing app folder receives only the entries it lacks; a clashing entry keeps the app
// folder's copy and stays behind in the old one.
TEST_F(PreviousEdition, ExistingFolderGetsOnlyMissingEntries) {
  put(old() / "quorrel.db", "db");
  put(old() / "opened" / "x", "old");
  put(app() / "opened" / "x", "new");
  ASSERT_TRUE(move_previous_library(app()));
  EXPECT_EQ(testing::read_text(app() / "tessaly.db"), "db");
  EXPECT_EQ(testing::read_text(app() / "opened" / "x"), "new");
  EXPECT_EQ(testing::read_text(old() / "opened" / "x"), "old") << "the clash stays behind, and so does its folder";
}

// A tessaly.db already present keeps the old database where it is. A stray quorrel.db-wal in the
// app folder is still renamed, since each suffix is handled on its own.
TEST_F(PreviousEdition, ExistingLibraryIsNeverReplaced) {
  put(old() / "quorrel.db", "old db");
  put(app() / "tessaly.db", "current");
  put(app() / "quorrel.db-wal", "stray wal");
  ASSERT_TRUE(move_previous_library(app()));
  EXPECT_EQ(testing::read_text(old() / "quorrel.db"), "old db");
  EXPECT_EQ(testing::read_text(app() / "tessaly.db"), "current");
  EXPECT_EQ(testing::read_text(app() / "tessaly.db-wal"), "stray wal") << "each suffix is renamed on its own";
  EXPECT_FALSE(fs::exists(app() / "quorrel.db-wal"));
}

TEST_F(PreviousEdition, FolderWithoutParentFails) { EXPECT_EQ(move_previous_library("/").error(), "No parent folder"); }

}  // namespace
}  // namespace tessaly
