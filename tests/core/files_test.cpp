#include "core/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;

int mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

// The named sibling is where a stopped attempt leaves its half-written copy;
// the next attempt must reuse it, and must never write through a link found
// there (that would overwrite whatever the link points at).
TEST(Files, ReplacementThroughANamedSibling) {
  struct Case {
    const char* name;
    bool link_at_sibling;
    bool stale_sibling;
  } cases[] = {
      {"no sibling yet", false, false},
      {"a stale sibling is truncated and used", false, true},
      {"a link at the sibling is refused", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "doc.pdf";
    auto sibling = dir / "doc.pdf.encrypting";
    auto elsewhere = dir / "someone else's file";
    testing::write_text(path, "old content");
    testing::write_text(elsewhere, "not ours");
    if (c.stale_sibling) testing::write_text(sibling, "a much longer half-written copy from before");
    if (c.link_at_sibling) fs::create_symlink(elsewhere, sibling);

    auto written = write_file_durably_via(path, sibling, to_bytes("new"), 0600);

    EXPECT_EQ(testing::read_text(elsewhere), "not ours");
    if (c.link_at_sibling) {
      EXPECT_FALSE(written);
      EXPECT_EQ(testing::read_text(path), "old content");
      continue;
    }
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(testing::read_text(path), "new");
    EXPECT_EQ(mode_of(path), 0600);
    EXPECT_FALSE(fs::exists(fs::symlink_status(sibling)));
  }
}

// A caller that words the error itself (with the system's number) gets the
// errno of the step that failed, and no sibling is left behind.
TEST(Files, DurableReplacementGivesTheFailingErrno) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  struct Case {
    fs::path path;
    int err;
  } cases[] = {
      {dir / "missing" / "a.txt", ENOENT},  // the sibling cannot be created
      {dir / "folder", EISDIR},             // the rename cannot replace a folder
  };
  for (const auto& c : cases) {
    auto written = write_file_durably(c.path, to_bytes("x"), 0600);
    ASSERT_FALSE(written) << c.path;
    EXPECT_EQ(written.error().os_error, c.err) << c.path;
    EXPECT_EQ(written.error(), errno_text(c.err));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace tessaly
