#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <span>
#include <thread>

#include "core/files.h"
#include "core/random.h"
#include "documents/export.h"
#include "documents/folders.h"
#include "library.h"

namespace tessaly {
namespace {

using testing::Library;

struct Entry {
  std::string name;
  std::string content;
};

// Every entry of a zip file, in order, with its content; checks the settings
// every entry must carry.
std::vector<Entry> read_zip(const std::string& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << "zip_open error " << err;
  if (!za) return {};
  std::vector<Entry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
    std::tm dos_epoch{};
    dos_epoch.tm_year = 80;
    dos_epoch.tm_mday = 1;
    dos_epoch.tm_isdst = -1;
    EXPECT_EQ(st.mtime, std::mktime(&dos_epoch));  // 1980-01-01 00:00:00
    zip_uint8_t opsys;
    zip_uint32_t attributes;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attributes);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes, 0x81A40000u);
    zip_file_t* f = zip_fopen_index(za, i, 0);
    std::string content(st.size, '\0');
    EXPECT_EQ(zip_fread(f, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.push_back({zip_get_name(za, i, 0), content});
  }
  zip_close(za);
  return out;
}

std::vector<std::string> names(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

std::vector<std::string> folder_listing(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

using V = std::vector<std::string>;

// Whether the folder's file system makes files without a name.
bool makes_unnamed_files(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST(Export, AllDocumentsByAreaAndFolderWithClashesNumbered) {
  Library lib;
  auto first = lib.import("1/scan.pdf", "first scan");
  auto second = lib.import("2/Scan.PDF", "second scan");
  auto third = lib.import("3/scan.pdf", "third scan");
  auto loose = lib.import("a:b.txt", "loose");
  for (const auto& d : {first, second, third})
    ASSERT_TRUE(file_into_folder(lib.store(), d.id, "Identity", "Passports"));

  std::string zip = (lib.folder().parent_path() / "out.ZIP").string();
  auto count = export_all(lib.store(), zip);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 4);
  auto entries = read_zip(zip);
  EXPECT_EQ(names(entries), (V{"Identity/Passports/Scan.PDF", "Identity/Passports/scan (2).pdf",
                               "Identity/Passports/scan (3).pdf", "Not filed/a b.txt"}));
  EXPECT_EQ(entries[0].content, "second scan");
  EXPECT_EQ(entries[3].content, "loose");
}

TEST(Export, SeparatorsAndDotsInNamesCannotLeaveTheirPlace) {
  Library lib;
  auto d = lib.import("x.txt", "x");
  auto e = lib.import("y.txt", "y");
  ASSERT_TRUE(file_into_folder(lib.store(), d.id, "..", "a/../b"));
  ASSERT_TRUE(file_into_folder(lib.store(), e.id, "/abs", "c\\d"));
  lib.exec("update documents set file_name = '../../etc/passwd' where id = '" + e.id + "'");
  std::string zip = (lib.folder().parent_path() / "out.zip").string();
  ASSERT_TRUE(export_all(lib.store(), zip));
  EXPECT_EQ(names(read_zip(zip)), (V{"__/a .. b/x.txt", " abs/c d/.. .. etc passwd"}));

  ASSERT_TRUE(save_zip(lib.store(), zip, {e.id}));
  EXPECT_EQ(names(read_zip(zip)), V{".. .. etc passwd"});
}

TEST(Export, SaveZipKeepsTheOrderOfIdsAndNumbersRepeats) {
  Library lib;
  std::vector<std::string> ids;
  int n = 0;
  for (const char* name : {"scan.pdf", "scan.pdf", "scan.pdf", "notes", "notes", ".profile", ".profile",
                           "report.tar.gz", "report.tar.gz", "a:b.txt"}) {
    ids.push_back(lib.import(std::to_string(n) + "/" + name, std::to_string(n)).id);
    ++n;
  }
  ids.push_back(ids[0]);
  std::string zip = (lib.folder().parent_path() / "picked.zip").string();
  ASSERT_TRUE(save_zip(lib.store(), zip, ids));
  auto entries = read_zip(zip);
  EXPECT_EQ(names(entries), (V{"scan.pdf", "scan (2).pdf", "scan (3).pdf", "notes", "notes (2)", ".profile",
                               ".profile (2)", "report.tar.gz", "report.tar (2).gz", "a:b.txt", "scan (4).pdf"}));
  EXPECT_EQ(entries[10].content, "0");
}

TEST(Export, RefusalsCreateNothing) {
  Library lib;
  std::filesystem::path out = lib.folder().parent_path() / "out";
  std::filesystem::create_directories(out);
  EXPECT_EQ(export_all(lib.store(), (out / "empty.zip").string()).error(), "There are no documents to put in the zip.");
  EXPECT_EQ(save_zip(lib.store(), (out / "empty.zip").string(), {}).error(),
            "There are no documents to put in the zip.");
  auto d = lib.import("d.txt", "d");
  EXPECT_EQ(export_all(lib.store(), (out / "x.zip.txt").string()).error(), "The file must end in .zip.");
  EXPECT_EQ(save_zip(lib.store(), (out / "x").string(), {d.id}).error(), "The file must end in .zip.");
  EXPECT_EQ(save_zip(lib.store(), (out / "x.zip").string(), {d.id, "nope"}).error(), "Document not found.");
  EXPECT_TRUE(folder_listing(out).empty());
}

TEST(Export, DamagedOrMissingStoredFileLeavesTheOldZipAlone) {
  Library lib;
  auto good = lib.import("good.txt", "good");
  auto bad = lib.import("bad.txt", "bad");
  std::filesystem::path out = lib.folder().parent_path() / "out";
  std::filesystem::create_directories(out);
  std::string zip = (out / "library.zip").string();
  testing::write_text(zip, "the previous export");

  std::string stored = lib.scalar("select stored_path from documents where id = '" + bad.id + "'");
  auto bytes = *read_file(stored);
  bytes.back() ^= 1;
  ASSERT_TRUE(write_file_durably(stored, bytes));
  // Among many documents, the damaged one is named.
  EXPECT_EQ(export_all(lib.store(), zip).error(),
            "Not filed/bad.txt could not be read: This file is damaged or was changed outside Tessaly.");
  EXPECT_EQ(save_zip(lib.store(), zip, {good.id, bad.id}).error(),
            "bad.txt could not be read: This file is damaged or was changed outside Tessaly.");
  EXPECT_EQ(testing::read_text(zip), "the previous export");
  EXPECT_EQ(folder_listing(out), V{"library.zip"});  // no sibling left behind

  std::filesystem::remove(stored);
  EXPECT_EQ(save_zip(lib.store(), zip, {good.id, bad.id}).error(), "bad.txt could not be read: " + errno_text(ENOENT));
  EXPECT_EQ(export_all(lib.store(), zip).error(), "Not filed/bad.txt could not be read: " + errno_text(ENOENT));
  EXPECT_EQ(testing::read_text(zip), "the previous export");
  EXPECT_EQ(folder_listing(out), V{"library.zip"});

  ASSERT_TRUE(save_zip(lib.store(), zip, {good.id}));
  EXPECT_EQ(names(read_zip(zip)), V{"good.txt"});
}

TEST(Export, UnwritableTargetsAnswerTheFileSystemsText) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  std::filesystem::path out = lib.folder().parent_path() / "out";
  std::filesystem::create_directories(out / "folder.zip");
  EXPECT_EQ(save_zip(lib.store(), (out / "missing" / "x.zip").string(), {d.id}).error(), errno_text(ENOENT));
  EXPECT_EQ(save_zip(lib.store(), (out / "folder.zip").string(), {d.id}).error(), errno_text(EISDIR));
  // Cut at the NUL, this path would name (and overwrite) the user's own file.
  testing::write_text(out / "report.pdf", "the user's report");
  EXPECT_EQ(save_zip(lib.store(), (out / "report.pdf").string() + std::string("\0.zip", 5), {d.id}).error(),
            "The path contains a NUL character.");
  EXPECT_EQ(testing::read_text(out / "report.pdf"), "the user's report");
  EXPECT_EQ(folder_listing(out), (V{"folder.zip", "report.pdf"}));
}

// Control characters would make the ZIP writer refuse the whole export;
// like separators they become blanks, in every part of the name.
TEST(Export, ControlCharactersInNamesBecomeBlanks) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  auto e = lib.import("e.txt", "e");
  ASSERT_TRUE(file_into_folder(lib.store(), d.id,
                               "Id\x1b"
                               "entity",
                               "Pass\x01ports"));
  lib.exec("update documents set file_name = 'a' || char(27) || '[31mred' || char(1) || '.txt' where id = '" + d.id +
           "'");
  lib.exec(
      "update documents set file_name = 'tab' || char(9) || 'line' || char(10) || 'del' || char(127) ||"
      " 'next' || char(133) || 'nbsp' || char(160) || '.txt' where id = '" +
      e.id + "'");
  std::string zip = (lib.folder().parent_path() / "out.zip").string();
  auto count = export_all(lib.store(), zip);
  ASSERT_TRUE(count) << count.error();
  // U+0085 is a control character; the no-break space U+00A0 is not.
  EXPECT_EQ(names(read_zip(zip)),
            (V{"Id entity/Pass ports/a [31mred .txt", "Not filed/tab line del next nbsp\u00a0.txt"}));
  ASSERT_TRUE(save_zip(lib.store(), zip, {d.id}));
  EXPECT_EQ(names(read_zip(zip)), V{"a [31mred .txt"});
}

// An export killed while it writes leaves nothing in the folder the user
// chose: the archive has no name until it is complete. (The process is
// ended by the file size limit, which it meets part-way through.)
TEST(Export, AKilledExportLeavesNoDecryptedFileBehind) {
  Library lib;
  std::string big(2 << 20, '\0');
  fill_random(std::span(reinterpret_cast<std::uint8_t*>(big.data()), big.size()));
  lib.import("big.bin", big);
  std::filesystem::path out = lib.folder().parent_path() / "out";
  std::filesystem::create_directories(out);
  if (!makes_unnamed_files(out)) GTEST_SKIP() << "no unnamed files on this file system";
  auto sources = export_sources(lib.store()).value();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0}, small{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)write_export_zip(lib.store(), (out / "library.zip").string(), sources);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export was not cut short";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(folder_listing(out), V{});
}

// An export killed in the moment its finished archive has a name beside the
// target but not yet the target's leaves that file readable by its owner
// alone and recorded in the library, and a later start removes it; the file
// that was at the target is untouched.
TEST(Export, AnArchiveKilledBeforeItTakesItsNameStaysPrivateAndALaterStartRemovesIt) {
  Library lib;
  lib.import("paper.txt", "decrypted words");
  const std::filesystem::path out = lib.folder().parent_path() / "out";
  std::filesystem::create_directories(out);
  const auto zip = out / "library.zip";
  auto sources = export_sources(lib.store()).value();
  const mode_t mask = ::umask(022);
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
    if (replacing) testing::write_text(zip, "the old archive");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ExportSeams seams;
      seams.before_rename = [](const std::filesystem::path&) { ::_exit(0); };
      (void)write_export_zip(lib.store(), zip.string(), sources, seams);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the export did not reach its rename";

    auto listing = folder_listing(out);
    ASSERT_EQ(listing.size(), replacing ? 2u : 1u);
    const auto left = out / listing.back();
    EXPECT_TRUE(listing.back().starts_with("library.zip.tmp-")) << listing.back();
    struct stat st {};
    ASSERT_EQ(::stat(left.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_zip(left.string()).front().content, "decrypted words");
    if (replacing) {
      EXPECT_EQ(testing::read_text(zip), "the old archive");
    }

    // A start soon after leaves it (an export might still be under way);
    // one when it is old removes it, and its record.
    lib.reopen();
    EXPECT_TRUE(std::filesystem::exists(left));
    std::filesystem::last_write_time(left, std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    lib.reopen();
    EXPECT_EQ(folder_listing(out), replacing ? V{"library.zip"} : V{});
    EXPECT_TRUE(std::filesystem::is_empty(lib.folder() / "export-siblings"));
    std::filesystem::remove(zip);
  }
  ::umask(mask);
}

// The archive is written beside its place, under no name at all where the
// file system allows (else under a name of its own, readable by its owner
// alone while it holds decrypted documents), and takes the mode a new file
// gets (or keeps the replaced file's) only once it is complete.
TEST(Export, TheArchiveIsPrivateWhileItIsWritten) {
  Library lib;
  std::string big(4 << 20, '\0');
  fill_random(std::span(reinterpret_cast<std::uint8_t*>(big.data()), big.size()));
  auto d = lib.import("big.bin", big);
  std::filesystem::path out = lib.folder().parent_path() / "out";
  std::filesystem::create_directories(out);
  const mode_t mask = ::umask(022);
  for (bool replacing : {false, true}) {
    std::string zip = (out / "library.zip").string();
    if (replacing) {
      ASSERT_EQ(::chmod(zip.c_str(), 0640), 0);
    }
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const bool unnamed = makes_unnamed_files(out);
    ASSERT_GE(::inotify_add_watch(watch, out.c_str(), unnamed ? IN_MODIFY : IN_CREATE), 0);
    std::thread writer([&] { EXPECT_TRUE(export_all(lib.store(), zip)); });
    struct stat st {};
    if (unnamed) {
      // Once writing has begun, the folder shows no name but the one that
      // was there before: the archive being written has none.
      alignas(inotify_event) char buf[4096];
      ASSERT_GT(::read(watch, buf, sizeof buf), 0);
      for (const auto& name : folder_listing(out)) EXPECT_EQ(name, "library.zip");
      writer.join();
    } else {
      alignas(inotify_event) char buf[4096];
      ssize_t n = ::read(watch, buf, sizeof buf);
      ASSERT_GT(n, 0);
      auto* ev = reinterpret_cast<inotify_event*>(buf);
      ASSERT_EQ(::stat((out / ev->name).c_str(), &st), 0) << ev->name << " was gone before it could be seen";
      EXPECT_EQ(st.st_mode & 0777, 0600u) << ev->name;
      writer.join();
    }
    ::close(watch);
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, replacing ? 0640u : 0644u);
    EXPECT_EQ(folder_listing(out), V{"library.zip"});
  }
  ::umask(mask);
  EXPECT_EQ(read_zip((out / "library.zip").string()).front().content, big);
}

// Overlong area and folder names are cut, at a character's start, to what a
// file system takes as one name; the file's own name is kept whole.
TEST(Export, LongFolderNamesAreShortenedNeverTheFileName) {
  Library lib;
  auto d = lib.import("passport scan.pdf", "%PDF d");
  ASSERT_TRUE(file_into_folder(lib.store(), d.id, "Identity", "Passports"));
  std::string long_name;
  for (int i = 0; i < 100000; ++i) long_name += i % 2 ? "x" : "\u00e9";  // 1.5 bytes a character
  lib.exec("update folders set name = '" + long_name + "', area = '" + long_name + "'");
  std::string zip = (lib.folder().parent_path() / "out.zip").string();
  ASSERT_TRUE(export_all(lib.store(), zip));
  const std::string part = long_name.substr(0, 255 - 255 % 3);  // "éx" is three bytes
  EXPECT_EQ(names(read_zip(zip)), V{part + "/" + part + "/passport scan.pdf"});
}

TEST(Export, NamesThatAreNotUtf8StillExport) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  lib.exec("update documents set file_name = 'bad\xff.txt'");
  std::string zip = (lib.folder().parent_path() / "out.zip").string();
  ASSERT_TRUE(save_zip(lib.store(), zip, {d.id}));
  EXPECT_EQ(names(read_zip(zip)), V{"bad\uFFFD.txt"});
  ASSERT_TRUE(export_all(lib.store(), zip));
  EXPECT_EQ(names(read_zip(zip)), V{"Not filed/bad\uFFFD.txt"});
}

}  // namespace
}  // namespace tessaly
