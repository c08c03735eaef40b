#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>

#include "core/files.h"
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

TEST(Export, AllDocumentsByAreaAndFolderWithClashesNumbered) {
  Library lib;
  auto first = lib.import("1/scan.pdf", "first scan");
  auto second = lib.import("2/Scan.PDF", "second scan");
  auto third = lib.import("3/scan.pdf", "third scan");
  auto loose = lib.import("a:b.txt", "loose");
  for (const auto& d : {first, second, third}) ASSERT_TRUE(file_into_folder(lib.store(), d.id, "Identity", "Passports"));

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
  EXPECT_EQ(export_all(lib.store(), zip).error(), "This file is damaged or was changed outside Tessaly.");
  EXPECT_EQ(testing::read_text(zip), "the previous export");
  EXPECT_EQ(folder_listing(out), V{"library.zip"});  // no sibling left behind

  std::filesystem::remove(stored);
  EXPECT_EQ(save_zip(lib.store(), zip, {good.id, bad.id}).error(),
            "bad.txt could not be read: " + errno_text(ENOENT));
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
