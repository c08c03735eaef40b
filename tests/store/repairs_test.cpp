/*
 * Exercises the start-up repair routines against a throwaway library: rewriting stored paths after
 * a folder move, sealing plain stored files, filling in missing mime types, clearing crash
 * leftovers, skipping links and pipes, and deleting opened copies and stale export siblings. The
 * Repairs fixture opens a test library under a temporary directory. Its add helper writes a file
 * under files/ and inserts a matching documents row, so each test states only the fields that
 * differ. plain_of and query read results back through the library's keys and its database.
 * Several tests capture stderr, because the repairs report per-file problems there and still
 * return success.
 */
#include "store/repairs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "store/columns.h"
#include "core/library_layout.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::DocRow;
using testing::TempDir;
namespace fs = std::filesystem;

class Repairs : public ::testing::Test {
 protected:
  // Members are built in declaration order (dir_, folder_, files_), so folder_ already exists when
  // files_ is derived from it. The store is opened only after both paths are set.
  Repairs() : folder_(dir_ / "com.tessaly.app"), files_(folder_ / "files") {
    store_ = testing::open_test_library(folder_);
  }

  // A stored file with the given bytes and its row.
  fs::path add(const std::string& id, const std::string& bytes, DocRow row = {}) {
    // The file goes under files_ as <id>.bin, and the row's defaults below are taken from this
    // path and from the written bytes.
    auto path = files_ / (id + ".bin");
    testing::write_text(path, bytes);
    row.id = id;
    // Empty fields get defaults. file_name becomes <id>.bin, stored_path becomes the written path,
    // and sha256 becomes the hash of the bytes. A test passes its own sha256 to make a row
    // disagree with its file.
    if (row.file_name.empty()) row.file_name = id + ".bin";
    if (row.stored_path.empty()) row.stored_path = path.string();
    if (row.sha256.empty()) row.sha256 = testing::hash_of(bytes);
    store_->with_conn([&](Connection& c) { testing::insert_doc(c, row); });
    return path;
  }

  std::string plain_of(const fs::path& path) {
    // read_file(...).value() throws if the file cannot be read. A failed open instead comes back
    // as "<error text>", so EXPECT_EQ prints the reason rather than aborting the test.
    auto opened = open_file_bytes(store_->keys(), read_file(path).value());
    return opened ? to_text(*opened) : "<" + opened.error() + ">";
  }

  std::string query(const std::string& sql) {
    return store_->with_conn([&](Connection& c) {
      auto stmt = c.prepare(sql);
      auto row = collect_texts(*stmt).value();
      return row.empty() ? std::string("<none>") : row.front();
    });
  }

  TempDir dir_;
  fs::path folder_, files_;
  std::shared_ptr<Store> store_;
};

TEST_F(Repairs, MoveStoredPathsRewritesOnlyPathsUnderThePreviousFolder) {
  // 'a' lies under old_root/files. 'c' only shares old_root as a string prefix ("-other" follows
  // it), so the rewrite must match whole folder names, not raw text.
  auto old_root = (dir_ / "com.quorrel.app").string();
  store_->with_conn([&](Connection& c) {
    testing::insert_doc(c, {"a", "a.pdf", old_root + "/files/a.pdf", "h1"});
    testing::insert_doc(c, {"b", "b.pdf", "/elsewhere/files/b.pdf", "h2"});
    testing::insert_doc(c, {"c", "c.pdf", old_root + "-other/files/c.pdf", "h3"});
  });
  auto changed = store_->with_conn([&](Connection& c) { return move_stored_paths(c, folder_); });
  ASSERT_TRUE(changed) << changed.error();
  // Exactly one row changes. 'b' is outside the old folder and 'c' is a look-alike sibling folder.
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(query("select stored_path from documents where id = 'a'"), (folder_ / "files/a.pdf").string());
  EXPECT_EQ(query("select stored_path from documents where id = 'b'"), "/elsewhere/files/b.pdf");
  EXPECT_EQ(query("select stored_path from documents where id = 'c'"), old_root + "-other/files/c.pdf");
  // A second pass finds nothing left under the old folder and reports 0. This shows the move can
  // be repeated safely at every start.
  EXPECT_EQ(store_->with_conn([&](Connection& c) { return move_stored_paths(c, folder_); }).value(), 0);
}

TEST_F(Repairs, EncryptStoredFilesSealsPlainFilesAndSkipsBadOnes) {
  auto plain = add("plain", "hello, world");
  auto tiny = add("tiny", "abc");
  // The file is already sealed with the file key, but its row records the hash of the plain text
  // "already", as rows of sealed files do.
  auto sealed_bytes = seal(store_->keys().file_key, to_bytes("already")).value();
  auto sealed = add("sealed", to_text(sealed_bytes), {.sha256 = testing::hash_of("already")});
  // A damaged sealed file: the header says sealed, the body does not open.
  auto damaged = add("damaged", "TSLY\x01" + std::string(1, '\0') + std::string(40, 'z'));
  // The bytes on disk no longer match the row's hash. Sealing them would not read back the
  // recorded content, so the file stays plain and one line is printed.
  auto changed = add("changed", "edited outside", {.sha256 = testing::hash_of("original")});
  add("missing", "gone");
  // The row stays but its file is gone. The run still succeeds and prints nothing for it.
  fs::remove(files_ / "missing.bin");
  auto damaged_before = testing::read_text(damaged);
  // Left by a start that stopped while sealing: reused, not piled up.
  testing::write_text(files_ / "plain.bin.encrypting", "a half-written sealed copy");

  ::testing::internal::CaptureStderr();
  auto result = repair_stored_files(*store_);
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(plain_of(plain), "hello, world");
  EXPECT_TRUE(has_sealed_header(read_file(plain).value()));
  // The newly sealed file ends up readable and writable by the owner only.
  EXPECT_EQ(testing::mode_of(plain), 0600);
  EXPECT_EQ(plain_of(tiny), "abc");
  EXPECT_EQ(testing::read_text(sealed), to_text(sealed_bytes));
  EXPECT_EQ(testing::read_text(damaged), damaged_before);
  EXPECT_EQ(testing::read_text(changed), "edited outside");
  // Only the changed file produces output. The damaged and missing files are passed over silently.
  EXPECT_EQ(printed, "Stopped encrypting: " + changed.string() + " didn't read back the same.\n");
  // No sibling left behind, the earlier attempt's included.
  EXPECT_EQ(std::distance(fs::directory_iterator(files_), fs::directory_iterator()), 5);
  EXPECT_FALSE(fs::exists(files_ / "plain.bin.encrypting"));

  // A second run finds everything in order.
  ::testing::internal::CaptureStderr();
  // On a second run the already-sealed file is recognised, so it still opens to the original text
  // and is not sealed twice.
  ASSERT_TRUE(repair_stored_files(*store_));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(plain_of(plain), "hello, world");
}

TEST_F(Repairs, BackfillMimeReadsContentButLeavesFiledDocumentsAlone) {
  std::string pdf = "%PDF-1.7 and more";
  std::string sealed_pdf = "%PDF-1.7 sealed";
  // The file name has no extension and the bytes are sealed, so the mime can only come from the
  // decrypted content.
  add("open", to_text(seal(store_->keys().file_key, to_bytes(sealed_pdf)).value()),
      {.file_name = "scan", .sha256 = testing::hash_of(sealed_pdf)});
  add("legacy", pdf, {.file_name = "old"});
  // A row with status 'filed' is expected to keep a null mime, its status and its text_method.
  add("filed", pdf + " filed", {.file_name = "kept", .status = "filed"});
  add("unknown", "just some text", {.file_name = "notes"});
  auto damaged = add("damaged", "TSLY\x01" + std::string(1, '\0') + std::string(40, 'z'), {.file_name = "bad"});
  store_->with_conn([&](Connection& c) {
    // Every row is given text_method 'pdf' and every unfiled row status 'read'. This lets the
    // checks show that filling a mime also resets status to 'new' and clears text_method.
    ASSERT_TRUE(c.exec(
        "update documents set text_method = 'pdf'; update documents set status = 'read' where status != 'filed'"));
  });

  ::testing::internal::CaptureStderr();
  auto result = backfill_mime(*store_);
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  for (auto id : {"open", "legacy"}) {
    EXPECT_EQ(query(fmt::format("select mime || ' ' || status || ' ' || coalesce(text_method, '-') from documents "
                                "where id = '{}'",
                                id)),
              "application/pdf new -")
        << id;
  }
  EXPECT_EQ(
      query("select coalesce(mime, '-') || ' ' || status || ' ' || text_method from documents where id = 'filed'"),
      "- filed pdf");
  // Content that is not recognised leaves mime null instead of guessing from the name.
  EXPECT_EQ(query("select coalesce(mime, '-') from documents where id = 'unknown'"), "-");
  // The damaged file is reported once, with its path, and the run still succeeds.
  EXPECT_EQ(printed, damaged.string() + ": This file is damaged or was changed outside Tessaly.\n");
}

// Last changed this many seconds ago.
void age(const fs::path& path, int seconds) {
  // times[0] is the access time and is left as it is with UTIME_OMIT. times[1] sets the
  // modification time to now minus seconds. AT_SYMLINK_NOFOLLOW applies the change to a link
  // itself.
  struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(Repairs, LeftoversOfACrashGoOnceNoImportCanStillBeWritingThem) {
  const std::string id = "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const std::string kept = "1e2d3c4b-5a69-4788-9aab-bccddeeff001";
  add(kept, "a document");
  // The row's file is renamed to .pdf and its stored_path updated to match, so a row names a file
  // carrying an extension.
  fs::rename(files_ / (kept + ".bin"), files_ / (kept + ".pdf"));
  store_->with_conn([&](Connection& c) {
    ASSERT_TRUE(c.exec("update documents set stored_path = '" + (files_ / (kept + ".pdf")).string() + "'"));
  });
  // Each entry gives a name in files/, its age and whether it must survive. 7200 s (two hours)
  // counts as old, while 60 s is recent enough that another import may still be writing it.
  struct Entry {
    std::string name;
    int age_seconds;
    bool stays;
  } entries[] = {
      {kept + ".pdf", 7200, true},         // named by a row
      {id + ".pdf", 7200, false},          // sealed, its row never committed
      {id, 7200, false},                   // the same without an extension
      {id + ".pdf.partial", 7200, false},  // a write that never finished
      {id + ".pdf.encrypting", 7200, false},
      {"a9b8c7d6-e5f4-4321-8765-43210fedcba9.PDF", 60, true},  // another import may be writing it
      {id + ".docx.partial", 60, true},
      {id + ".pdf.rekeyed", 7200, true},  // a join's, finished or rolled back by it alone
      {"notes.txt", 7200, true},          // not ours
  };
  for (const auto& e : entries) {
    // The row's file already exists, so only its age is set and its bytes are kept.
    if (!fs::exists(files_ / e.name)) testing::write_text(files_ / e.name, "bytes");
    age(files_ / e.name, e.age_seconds);
  }
  // A directory with an id-like name survives even when old: only files are cleared.
  fs::create_directory(files_ / "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d");
  age(files_ / "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d", 7200);

  ::testing::internal::CaptureStderr();
  auto named = repair_stored_files(*store_);
  // Removing leftovers prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(named) << named.error();
  for (const auto& e : entries) EXPECT_EQ(fs::exists(files_ / e.name), e.stays) << e.name;
  EXPECT_TRUE(fs::is_directory(files_ / "0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d"));
  // add wrote the kept file in plain text. Reading it through the keys shows it was sealed in this
  // same run and not mistaken for a leftover.
  EXPECT_EQ(plain_of(files_ / (kept + ".pdf")), "a document");
}

TEST_F(Repairs, LinksAndPipesAreSkippedWithOneLineEachAndNeverWaitedOn) {
  auto outside = dir_ / "outside.txt";
  testing::write_text(outside, "plain words");
  auto link = add("link", "plain words", {.file_name = "link"});
  fs::remove(link);
  // The stored file is replaced by a link to a file outside the library. The checks show the link
  // stays a link and its target is not rewritten.
  fs::create_symlink(outside, link);
  auto pipe = add("pipe", "piped words", {.file_name = "pipe"});
  fs::remove(pipe);
  // Opening a FIFO for reading blocks until a writer appears. The test returning at all shows
  // neither routine waits on it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  ::testing::internal::CaptureStderr();
  auto named = repair_stored_files(*store_);
  ASSERT_TRUE(named) << named.error();
  // Both routines run, but each link and pipe is reported once in total, not once per routine.
  ASSERT_TRUE(backfill_mime(*store_, *named));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, link.string() + ": This file is damaged or was changed outside Tessaly.\n" + pipe.string() +
                         ": This file is damaged or was changed outside Tessaly.\n");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_text(outside), "plain words");
  // The pipe keeps its 0600 mode, so it was not replaced by a sealed file.
  EXPECT_EQ(testing::mode_of(pipe), 0600);
}

TEST_F(Repairs, RemoveOpenedCopiesNeverFollowsLinks) {
  auto outside = dir_ / "outside";
  fs::create_directories(outside);
  testing::write_text(outside / "keep.txt", "precious");
  auto opened = folder_ / "opened";
  fs::create_directories(opened / "doc1");
  testing::write_text(opened / "doc1" / "copy.pdf", "copy");
  // doc2 is a link to an outside directory, and doc1 holds a link to an outside file. Deleting
  // through either would reach keep.txt.
  fs::create_directory_symlink(outside, opened / "doc2");
  fs::create_symlink(outside / "keep.txt", opened / "doc1" / "link.txt");

  ASSERT_TRUE(remove_opened_copies(opened));
  // symlink_status checks the path itself, so even a dangling link left at opened would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(opened)));
  EXPECT_EQ(testing::read_text(outside / "keep.txt"), "precious");

  // A link standing where the folder should be is removed itself.
  fs::create_directory_symlink(outside, opened);
  ASSERT_TRUE(remove_opened_copies(opened));
  EXPECT_FALSE(fs::exists(fs::symlink_status(opened)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A folder that does not exist is treated as success.
  EXPECT_TRUE(remove_opened_copies(opened)) << "a missing folder is nothing to do";
}

// An export killed while it wrote a named sibling outside the library left
// it there; a later start removes it through the library's record, but only
// a file named as exports name them and left alone for over an hour.
TEST_F(Repairs, StaleExportSiblingsAreRemovedThroughTheirRecords) {
  auto records = layout::export_siblings_dir(folder_);
  fs::create_directories(records);
  auto out = dir_ / "usb";
  fs::create_directories(out);
  // Two hours ago, which is past the one-hour age the removal requires.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // From the expectations: a, g old names ending in .tmp- plus a lowercase suffix are removed with
  // their record. b is too recent, so both stay. c and e (uppercase suffix) do not match the
  // pattern, so only their records go. d's file was never made, so its record is dropped.
  struct Case {
    std::string record, file;
    bool old, made;
    bool file_stays, record_stays;
  } cases[] = {
      {"a", "backup.zip.tmp-0123456789ab", true, true, false, false},
      {"b", "fresh.zip.tmp-0123456789ab", false, true, true, true},
      {"c", "report.pdf", true, true, true, false},
      {"d", "gone.zip.tmp-0123456789ab", true, false, false, false},
      {"e", "upper.zip.tmp-0123456789AB", true, true, true, false},
      {"g", "LOUD.ZIP.tmp-0123456789ab", true, true, false, false},
  };
  for (const auto& c : cases) {
    if (c.made) {
      testing::write_text(out / c.file, "decrypted");
      if (c.old) fs::last_write_time(out / c.file, old);
    }
    // A record holds the absolute path of its sibling, and one is written even when the file was
    // not made.
    testing::write_text(records / c.record, (out / c.file).string());
  }
  // Record f holds a relative path. The check below only shows that the file of that name inside
  // dir_ is not removed.
  testing::write_text(records / "f", "relative.zip.tmp-0123456789ab");
  testing::write_text(dir_ / "relative.zip.tmp-0123456789ab", "x");

  remove_stale_export_siblings(folder_);
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(out / c.file), c.file_stays) << c.file;
    EXPECT_EQ(fs::exists(records / c.record), c.record_stays) << c.record;
  }
  EXPECT_TRUE(fs::exists(dir_ / "relative.zip.tmp-0123456789ab"));
}

}  // namespace
}  // namespace tessaly
