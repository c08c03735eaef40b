// Calendar files written into a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "people/calendar_file.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// Lists the names in the folder sorted by byte value. The checks then do not depend on directory
// order, and any leftover sibling file shows up.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// lstat reads a link's own mode rather than its target's. The mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// CRLF line ends, an accented letter, a dash and quotes, so any text-mode or encoding change would
// break the byte compare.
const std::string kEvent = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nSUMMARY:Caf\u00e9 \u2014 \"tax\"\r\nEND:VCALENDAR\r\n";

TEST(CalendarFile, WritesTheTextByteForByte) {
  TempDir dir;
  const fs::path path = dir / "events.ics";
  ASSERT_TRUE(save_calendar_file(path.string(), kEvent));
  EXPECT_EQ(read_text(path), kEvent);
  // A shorter text after a longer one must leave no tail of the old bytes, and an empty text must
  // leave an empty file.
  ASSERT_TRUE(save_calendar_file(path.string(), "short"));
  EXPECT_EQ(read_text(path), "short");
  ASSERT_TRUE(save_calendar_file(path.string(), ""));
  EXPECT_EQ(read_text(path), "");
  // Nothing written beside the chosen name survives.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"events.ics"});
}

TEST(CalendarFile, TheSuffixIsTestedLowerCased) {
  TempDir dir;
  struct Case {
    const char* name;
    bool ok;
  };
  // A name is accepted only when it ends in exactly .ics after lower-casing, so a bare .ics passes
  // and a trailing space fails.
  const Case cases[] = {{"a.ics", true},      {"B.ICS", true},      {"c.IcS", true},   {".ics", true},
                        {"d.ical", false},    {"e.ics.txt", false}, {"f.ics ", false}, {"gics", false},
                        {"h.\u0130CS", false}};  // İ lower-cases to i and a combining dot
  for (const auto& c : cases) {
    auto r = save_calendar_file((dir / c.name).string(), "x");
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error(), kCalendarNeedsIcs) << c.name;
    }
  }
  // Byte order puts .ics and the capital B before the lower-case names; the refused names left no
  // file.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{".ics", "B.ICS", "a.ics", "c.IcS"}));
  // The empty path is also relative, yet it gets the suffix message, so the suffix is checked
  // before the full-path rule.
  EXPECT_EQ(save_calendar_file("", "x").error(), kCalendarNeedsIcs);
}

TEST(CalendarFile, FileErrorsInTheSystemsWords) {
  TempDir dir;
  fs::create_directory(dir / "folder.ics");
  // Each error is the system's message for errno followed by its number: 2, 21 and 20 here.
  EXPECT_EQ(save_calendar_file((dir / "missing" / "a.ics").string(), "x").error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(save_calendar_file((dir / "folder.ics").string(), "x").error(), "Is a directory (os error 21)");
  write_text(dir / "plain", "p");
  EXPECT_EQ(save_calendar_file((dir / "plain" / "a.ics").string(), "x").error(), "Not a directory (os error 20)");
  // The length 7 keeps the embedded NUL inside the string, so the name reaches save_calendar_file
  // with it.
  EXPECT_EQ(save_calendar_file(std::string("a\0b.ics", 7), "x").error(), "file name contained an unexpected NUL byte");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder.ics", "plain"}));
  // A relative path would land in whatever folder the process runs in.
  const auto here = fs::current_path();
  // Working inside dir means a relative path that slipped through would create a file there, which
  // the entries check below would catch. The old folder is set back afterwards.
  fs::current_path(dir.path());
  for (const char* relative : {"a.ics", "./a.ics", "../a.ics", "plain/../a.ics"})
    EXPECT_EQ(save_calendar_file(relative, "x").error(), kCalendarNeedsFullPath) << relative;
  fs::current_path(here);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"folder.ics", "plain"}));
}

// The calendar goes where the chosen path leads: through links (absolute,
// relative, in a chain, or to a file not there yet) to their target, which
// keeps its mode, and into a file with other names, which all see it.
TEST(CalendarFile, LinksAreWrittenThroughAndOtherNamesKept) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  write_text(dir / "target.ics", "the old calendar");
  ::chmod((dir / "target.ics").c_str(), 0640);
  fs::create_symlink(dir / "target.ics", dir / "link.ics");
  fs::create_symlink("../link.ics", dir / "sub" / "chain.ics");
  fs::create_symlink("nowhere.ics", dir / "dangling.ics");
  write_text(dir / "events.ics", "the old calendar");
  ::chmod((dir / "events.ics").c_str(), 0604);
  fs::create_hard_link(dir / "events.ics", dir / "sub" / "same events.ics");
  fs::create_symlink("loop-b.ics", dir / "loop-a.ics");
  fs::create_symlink("loop-a.ics", dir / "loop-b.ics");

  struct stat before {};
  ASSERT_EQ(::stat((dir / "events.ics").c_str(), &before), 0);
  for (const char* chosen : {"link.ics", "sub/chain.ics", "dangling.ics", "events.ics"}) {
    // sub/chain.ics is resolved from sub, so ../link.ics leads to link.ics and on to target.ics.
    // It is written after link.ics, so target.ics keeps its text.
    ASSERT_TRUE(save_calendar_file((dir / chosen).string(), std::string("calendar via ") + chosen)) << chosen;
  }
  EXPECT_EQ(read_text(dir / "target.ics"), "calendar via sub/chain.ics");
  EXPECT_EQ(mode_of(dir / "target.ics"), 0640u);
  EXPECT_TRUE(fs::is_symlink(dir / "link.ics"));
  EXPECT_TRUE(fs::is_symlink(dir / "sub" / "chain.ics"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.ics"));
  EXPECT_EQ(read_text(dir / "nowhere.ics"), "calendar via dangling.ics");
  EXPECT_EQ(read_text(dir / "sub" / "same events.ics"), "calendar via events.ics");
  struct stat after {};
  ASSERT_EQ(::stat((dir / "events.ics").c_str(), &after), 0);
  // The same inode and a link count of two show events.ics was rewritten in place rather than
  // replaced, so its second name sees the new text.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_EQ(mode_of(dir / "events.ics"), 0604u);

  EXPECT_EQ(save_calendar_file((dir / "loop-a.ics").string(), "x").error(),
            "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.ics", "events.ics", "link.ics", "loop-a.ics",
                                                           "loop-b.ics", "nowhere.ics", "sub", "target.ics"}));
  EXPECT_EQ(entries(dir / "sub"), (std::vector<std::string>{"chain.ics", "same events.ics"}));
}

TEST(CalendarFile, ModesOfNewAndReplacedFiles) {
  TempDir dir;
  // umask is process-wide, so it is set back before the checks. 0640 is 0666 with the mask's 027
  // bits cleared, while kept.ics must keep its own 0604.
  const mode_t old_mask = ::umask(027);
  ASSERT_TRUE(save_calendar_file((dir / "new.ics").string(), "x"));
  write_text(dir / "kept.ics", "old");
  ::chmod((dir / "kept.ics").c_str(), 0604);
  ASSERT_TRUE(save_calendar_file((dir / "kept.ics").string(), "new"));
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "new.ics"), 0640u);
  EXPECT_EQ(mode_of(dir / "kept.ics"), 0604u);
  EXPECT_EQ(read_text(dir / "kept.ics"), "new");
}

// A folder that takes no new file: a writable calendar in it is written in
// place; a new one cannot be made. Run as another user than root, whom no
// folder's mode refuses.
TEST(CalendarFile, AFolderThatTakesNoNewFileHasItsCalendarWrittenInPlace) {
  TempDir dir;
  const fs::path folder = dir / "shared";
  fs::create_directory(folder);
  write_text(folder / "events.ics", "the old calendar");
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  if (root) {
    // As root, dir is made 0755 so the other user can reach the folder, and the calendar is handed
    // to that user so it stays writable after the child drops to it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown((folder / "events.ics").c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // The user change happens only in the child, and _exit skips the exit handlers it inherited. The
  // exit code tells which step failed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
    if (!save_calendar_file((folder / "events.ics").string(), kEvent)) ::_exit(4);
    auto refused = save_calendar_file((folder / "new.ics").string(), kEvent);
    ::_exit(!refused && refused.error() == "Permission denied (os error 13)" ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not change user, 4: not written in place, 5: a new file was made";
  EXPECT_EQ(read_text(folder / "events.ics"), kEvent);
  EXPECT_EQ(entries(folder), std::vector<std::string>{"events.ics"});
}

// Whether the calendar is replaced through a sibling or, having another
// name, rewritten in place, a write that cannot be made whole leaves it as
// it was.
TEST(CalendarFile, AFailedWriteKeepsTheOldFileAndLeavesNothingBehind) {
  TempDir dir;
  const fs::path path = dir / "events.ics";
  for (bool other_name : {false, true}) {
    SCOPED_TRACE(other_name ? "rewritten in place" : "replaced");
    write_text(path, "the old calendar");
    // Giving the file a second name makes save_calendar_file rewrite it in place instead of
    // replacing it through a sibling.
    if (other_name) fs::create_hard_link(path, dir / "other.ics");
    // Files may not grow past 20 bytes, so the new text cannot be written whole.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_limit;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and handler are restored right after the call, so the checks and later tests run
    // without them.
    auto r = save_calendar_file(path.string(), kEvent);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(r.error(), "File too large (os error 27)");
    EXPECT_EQ(read_text(path), "the old calendar");
    EXPECT_EQ(entries(dir.path()), other_name ? (std::vector<std::string>{"events.ics", "other.ics"})
                                              : std::vector<std::string>{"events.ics"});
  }
  EXPECT_EQ(read_text(dir / "other.ics"), "the old calendar");
}

}  // namespace
}  // namespace tessaly
