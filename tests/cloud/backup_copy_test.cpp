/*
 * Checks the copy of a library folder made before a join. Its name is the folder's last component
 * plus a time in whole seconds, and a name already on disk gets a counter. Copying a tree into a
 * folder inside it must leave the new copy out of itself.
 */
#include "cloud/backup_copy.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A trailing slash or "." is dropped before the last component is taken, and negative seconds come
// out as 0, so -3 gives "-0". The last two cases expect the fallback name "library".
TEST(BackupCopy, FolderIsNamedForTheLibraryAndTheTime) {
  struct Case {
    fs::path folder;
    std::int64_t seconds;
    std::string name;
  } cases[] = {
      {"/home/a/lib", 1'700'000'000, "lib.backup-before-join-1700000000"},
      {"/home/a/lib/", 5, "lib.backup-before-join-5"},
      {"/home/a/lib/.", 5, "lib.backup-before-join-5"},
      {"/home/a/com.tessaly.app", -3, "com.tessaly.app.backup-before-join-0"},
      {"/home/a/caf\xe9", 5, "library.backup-before-join-5"},
      {"/", 5, "library.backup-before-join-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup_folder_name(c.folder, c.seconds), c.name) << c.folder;
}

TEST(BackupCopy, ATakenNameGetsANumber) {
  testing::TempDir dir;
  fs::create_directory(dir / "lib");
  std::vector<std::string> names;
  // Each call creates its folder, so the next call finds the name taken. Counters start at 2: 9,
  // then 9-2, then 9-3.
  for (int i = 0; i < 3; ++i) names.push_back(make_backup_folder(dir / "lib", 9).value().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"lib.backup-before-join-9", "lib.backup-before-join-9-2",
                                             "lib.backup-before-join-9-3"}));
}

TEST(BackupCopy, NeverCopiesTheBackupIntoItself) {
  testing::TempDir dir;
  fs::create_directories(dir / "lib" / "files");
  testing::write_text(dir / "lib" / "files" / "a", "a");
  ASSERT_TRUE(copy_folder_tree(dir / "lib", dir / "lib" / "inside"));
  EXPECT_EQ(testing::read_text(dir / "lib" / "inside" / "files" / "a"), "a");
  // The destination sits inside the source, so a copy that walked into it would nest "inside"
  // again.
  EXPECT_FALSE(fs::exists(dir / "lib" / "inside" / "inside"));
}

}  // namespace
}  // namespace tessaly
