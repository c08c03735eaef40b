/*
 * Tests import_documents over batches of paths. Each path ends up in one of three outcomes: added,
 * a duplicate, or failed with a message, each listed by the path's file name. Stored copies are
 * sealed, kept under the document id plus the lower-cased extension, and readable only by the
 * owner. Several tests install SQL triggers through lib.exec to make row inserts fail, one row at
 * a time or as a whole transaction. They check that stored files and rows stay consistent and that
 * only committed rows count as earlier copies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/files.h"
#include "documents/import.h"
#include "keys/library_keys.h"
#include "library.h"

namespace tessaly {
namespace {

using testing::Library;

// Contents whose leading bytes mark a PDF and a PNG; they check the mime type when the name gives
// none.
const std::string kPdf = "%PDF-1.7 body";
const std::string kPng = "\x89PNG\r\n\x1a\n rest of image";

// Every entry in the library's files folder, used to prove nothing is left beside the stored
// documents.
std::vector<std::string> stored_names(const Library& lib) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(lib.files())) out.push_back(e.path().filename());
  return out;
}

TEST(Import, MixedBatchIsReportedPerPath) {
  Library lib;
  // a is later listed twice, and copy has the same bytes as a, so both extra entries become
  // duplicates.
  std::string a = lib.input("letter.txt", "hello");
  std::string copy = lib.input("copy of letter.txt", "hello");
  std::string scan = lib.input("SCAN.PDF", kPdf);
  std::string hidden = lib.input(".pdf", kPng);
  std::string dotted = lib.input("notes.", "notes body");
  // The inputs' own directory, passed as a path to show a directory fails.
  std::string folder = (lib.folder().parent_path() / "in");
  std::string fifo = (lib.folder().parent_path() / "in" / "pipe").string();
  // A named pipe: a path that exists but is not a regular file, like /dev/zero further on.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto r =
      import_documents(lib.store(), {a, copy, a, "/no/such/file.pdf", folder, fifo, "/dev/zero", scan, hidden, dotted});

  ASSERT_EQ(r.added.size(), 4u);
  EXPECT_EQ(r.added[0].file_name, "letter.txt");
  // The title is derived from the file name: "letter.txt" becomes "Letter".
  EXPECT_EQ(r.added[0].title, "Letter");
  EXPECT_EQ(r.added[0].mime, "text/plain");
  EXPECT_EQ(r.added[0].status, "new");
  EXPECT_EQ(r.added[0].size_bytes, 5);
  EXPECT_FALSE(r.added[0].page_count.has_value());
  EXPECT_EQ(r.added[1].file_name, "SCAN.PDF");
  // The extension is matched case-blind, so "SCAN.PDF" is a PDF.
  EXPECT_EQ(r.added[1].mime, "application/pdf");
  EXPECT_EQ(r.added[2].file_name, ".pdf");
  EXPECT_EQ(r.added[2].mime, "image/png");  // no extension: sniffed
  EXPECT_EQ(r.added[3].file_name, "notes.");
  EXPECT_FALSE(r.added[3].mime.has_value());

  // Both are listed by their own names, in path order: the copy, then the repeated path.
  EXPECT_EQ(r.duplicates, (std::vector<std::string>{"copy of letter.txt", "letter.txt"}));

  ASSERT_EQ(r.failed.size(), 4u);
  // Failures carry only the final name part: "/no/such/file.pdf" is listed as "file.pdf".
  EXPECT_EQ(r.failed[0], (std::pair<std::string, std::string>{"file.pdf", errno_text(ENOENT)}));
  EXPECT_EQ(r.failed[1], (std::pair<std::string, std::string>{"in", errno_text(EISDIR)}));
  EXPECT_EQ(r.failed[2], (std::pair<std::string, std::string>{"pipe", "Only regular files can be imported."}));
  EXPECT_EQ(r.failed[3], (std::pair<std::string, std::string>{"zero", "Only regular files can be imported."}));

  // Stored names: the id and the lower-cased extension; none for ".pdf";
  // a lone dot for "notes.".
  auto path_of = [&](const Document& d) {
    return lib.scalar("select stored_path from documents where id = '" + d.id + "'");
  };
  EXPECT_EQ(path_of(r.added[0]), (lib.files() / (r.added[0].id + ".txt")).string());
  EXPECT_EQ(path_of(r.added[1]), (lib.files() / (r.added[1].id + ".pdf")).string());
  EXPECT_EQ(path_of(r.added[2]), (lib.files() / r.added[2].id).string());
  EXPECT_EQ(path_of(r.added[3]), (lib.files() / (r.added[3].id + ".")).string());
  // Four rows, four files: no temporary file is left beside them.
  EXPECT_EQ(stored_names(lib).size(), 4u);  // nothing else, no temporary siblings

  // Each stored file is a private sealed item that opens to the plain bytes.
  auto stored = read_file(path_of(r.added[1]));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(has_sealed_header(*stored));
  auto plain = open_file_bytes(lib.store().keys(), *stored);
  ASSERT_TRUE(plain);
  EXPECT_EQ(to_text(*plain), kPdf);
  struct stat st {};
  ASSERT_EQ(::stat(path_of(r.added[1]).c_str(), &st), 0);
  // Owner read and write only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Import, DuplicatesAgainstTheLibraryAndEmptyBatch) {
  Library lib;
  lib.import("first.txt", "same bytes");
  // The library already holds these bytes, so the new path is a duplicate even in a batch of one.
  auto r = import_documents(lib.store(), {lib.input("again/second.txt", "same bytes")});
  EXPECT_TRUE(r.added.empty());
  EXPECT_EQ(r.duplicates, std::vector<std::string>{"second.txt"});

  auto empty = import_documents(lib.store(), {});
  // Even an empty batch encodes all three arrays.
  EXPECT_EQ(import_result_json(empty).dump(), R"({"added":[],"duplicates":[],"failed":[]})");
}

TEST(Import, MissingFilesFolderFailsEveryNewFileButStillFindsDuplicates) {
  Library lib;
  lib.import("kept.txt", "kept");
  // With the files folder gone, a new file cannot be stored. A duplicate needs only the database,
  // so kept2.txt is still recognised.
  std::filesystem::remove_all(lib.files());
  auto r = import_documents(lib.store(), {lib.input("new.txt", "new"), lib.input("kept2.txt", "kept")});
  EXPECT_TRUE(r.added.empty());
  EXPECT_EQ(r.duplicates, std::vector<std::string>{"kept2.txt"});
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].first, "new.txt");
  EXPECT_EQ(lib.count("select count(*) from documents"), 1);
}

TEST(Import, RefusedRowTakesItsStoredFileAway) {
  Library lib;
  lib.exec(
      "create trigger no_pdf before insert on documents when new.file_name like '%.pdf' "
      "begin select raise(abort, 'refused by test'); end;");
  auto r = import_documents(lib.store(), {lib.input("a.pdf", kPdf), lib.input("b.txt", "text")});
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0], (std::pair<std::string, std::string>{"a.pdf", "refused by test"}));
  ASSERT_EQ(r.added.size(), 1u);
  EXPECT_EQ(stored_names(lib), std::vector<std::string>{r.added[0].id + ".txt"});
}

// A failure that takes the whole open transaction with it (a full disk, an
// I/O error) must not leave rows whose stored files were removed, nor files
// reported as added whose rows are gone.
TEST(Import, RowsLostWithTheirTransactionAreReportedAsFailed) {
  Library lib;
  lib.exec(
      "create trigger lose_group before insert on documents when new.file_name = 'c.txt' "
      "begin select raise(rollback, 'disk trouble'); end;");
  auto r = import_documents(lib.store(), {lib.input("a.txt", "a"), lib.input("b.txt", "b"), lib.input("c.txt", "c"),
                                          lib.input("d.txt", "d")});
  std::vector<std::string> added;
  for (const auto& d : r.added) added.push_back(d.file_name);
  EXPECT_EQ(added, std::vector<std::string>{"d.txt"});
  std::vector<std::string> failed;
  for (const auto& [name, message] : r.failed) {
    failed.push_back(name);
    EXPECT_EQ(message, "disk trouble") << name;
  }
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(lib.count("select count(*) from documents"), 1);
  EXPECT_TRUE(path_exists(lib.scalar("select stored_path from documents")));
  EXPECT_EQ(stored_names(lib), std::vector<std::string>{r.added.at(0).id + ".txt"});
}

// A second copy in the same batch is a duplicate of a committed row only:
// when the group holding the first copy fails to commit, the first is
// reported failed and the second is imported instead of being called a
// duplicate of nothing.
TEST(Import, CopyOfAFileWhoseGroupFailsIsImportedNotADuplicate) {
  Library lib;
  lib.exec(
      "create table guard (x text references documents(id) deferrable initially deferred);"
      "create trigger poison after insert on documents when new.file_name = 'a.txt' "
      "begin insert into guard values ('no such document'); end;");
  auto r = import_documents(lib.store(), {lib.input("a.txt", "same"), lib.input("b.txt", "same")});
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0], (std::pair<std::string, std::string>{"a.txt", "FOREIGN KEY constraint failed"}));
  // a.txt never committed, so b.txt, with the same bytes, is imported rather than called a
  // duplicate.
  EXPECT_TRUE(r.duplicates.empty());
  ASSERT_EQ(r.added.size(), 1u);
  EXPECT_EQ(r.added[0].file_name, "b.txt");
  EXPECT_EQ(lib.count("select count(*) from documents"), 1);
  EXPECT_EQ(stored_names(lib), std::vector<std::string>{r.added[0].id + ".txt"});

  // Without a failure the second copy is a duplicate of the first, as ever.
  auto again = import_documents(lib.store(), {lib.input("c.txt", "other"), lib.input("d.txt", "other")});
  EXPECT_EQ(again.added.size(), 1u);
  EXPECT_EQ(again.duplicates, std::vector<std::string>{"d.txt"});
}

// Stored files are written several at a time while later files are read;
// every outcome must still be listed in the order of the paths, across more
// files than are written at once and more than one commit group, and a
// failed write must not trade places with a failed read.
TEST(Import, OutcomesKeepThePathOrderWhileFilesAreWrittenTogether) {
  Library lib;
  std::vector<std::string> paths, added, duplicates, failed;
  // i%7==3 gives a missing path, and i%10==9 a copy of the previous body. The guard skips copies
  // of a missing file: i=39 follows n38, which is missing (38%7==3), so n39 keeps its own body.
  // n149 copies body 148, so n148 is the last one added, checked below.
  for (int i = 0; i < 150; ++i) {
    std::string name = "n" + std::to_string(i) + ".txt";
    if (i % 7 == 3) {
      paths.push_back("/no/such/" + name);
      failed.push_back(name);
    } else if (i % 10 == 9 && (i - 1) % 7 != 3) {
      paths.push_back(lib.input("copy/" + name, "body " + std::to_string(i - 1)));
      duplicates.push_back(name);
    } else {
      paths.push_back(lib.input(name, "body " + std::to_string(i)));
      added.push_back(name);
    }
  }
  auto r = import_documents(lib.store(), paths);
  std::vector<std::string> got_added, got_failed;
  for (const auto& d : r.added) got_added.push_back(d.file_name);
  for (const auto& f : r.failed) got_failed.push_back(f.first);
  EXPECT_EQ(got_added, added);
  EXPECT_EQ(r.duplicates, duplicates);
  EXPECT_EQ(got_failed, failed);
  EXPECT_EQ(lib.count("select count(*) from documents"), static_cast<std::int64_t>(added.size()));
  EXPECT_EQ(stored_names(lib).size(), added.size());
  const auto& last = r.added.back();
  auto plain = open_file_bytes(
      lib.store().keys(), *read_file(lib.scalar("select stored_path from documents where id = '" + last.id + "'")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(to_text(*plain), "body 148");

  // With the files folder gone, the writes fail as the reads do, all with ENOENT. The list must
  // still follow the path order: w1, r1, w2, w3, r2.
  std::filesystem::remove_all(lib.files());
  auto lost = import_documents(lib.store(), {lib.input("w1.txt", "w1"), "/no/such/r1.txt", lib.input("w2.txt", "w2"),
                                             lib.input("w3.txt", "w3"), "/no/such/r2.txt"});
  std::vector<std::pair<std::string, std::string>> expected = {{"w1.txt", errno_text(ENOENT)},
                                                               {"r1.txt", errno_text(ENOENT)},
                                                               {"w2.txt", errno_text(ENOENT)},
                                                               {"w3.txt", errno_text(ENOENT)},
                                                               {"r2.txt", errno_text(ENOENT)}};
  EXPECT_EQ(lost.failed, expected);
  EXPECT_TRUE(lost.added.empty());
}

TEST(Import, PathWithNulIsRefusedNotCutShort) {
  Library lib;
  std::string real = lib.input("real.pdf", kPdf);
  // The embedded NUL would make a C-level path end at "real.pdf". The path must be refused instead
  // of importing that file.
  auto r = import_documents(lib.store(), {real + std::string("\0.txt", 5)});
  EXPECT_TRUE(r.added.empty());
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].second, "The path contains a NUL character.");
}

TEST(Import, JsonShape) {
  Library lib;
  auto r = import_documents(lib.store(), {lib.input("a_b.txt", "x"), "/missing"});
  auto j = import_result_json(r);
  ASSERT_EQ(j["added"].size(), 1u);
  std::vector<std::string> keys;
  for (auto& [k, v] : j["added"][0].items()) keys.push_back(k);
  // Every document field is present, in this order, even when null.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "fileName", "mime", "sizeBytes", "area", "docType", "status",
                                            "addedAt", "textMethod", "pageCount", "folderId", "folderName", "filing",
                                            "suggestedArea", "suggestedFolder", "suggestedNew", "suggestionReason"}));
  // "a_b.txt" gives the title "A b".
  EXPECT_EQ(j["added"][0]["title"], "A b");
  EXPECT_TRUE(j["added"][0]["area"].is_null());
  EXPECT_EQ(j["added"][0]["suggestedNew"], false);
  // Each failure encodes as an array of name and message; "/missing" is listed as "missing".
  EXPECT_EQ(j["failed"][0][0], "missing");
}

}  // namespace
}  // namespace tessaly
