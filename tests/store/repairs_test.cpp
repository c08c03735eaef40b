#include "store/repairs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/files.h"
#include "store/columns.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::DocRow;
using testing::TempDir;
namespace fs = std::filesystem;

class Repairs : public ::testing::Test {
 protected:
  Repairs() : folder_(dir_ / "com.tessaly.app"), files_(folder_ / "files") {
    store_ = testing::open_test_library(folder_);
  }

  // A stored file with the given bytes and its row.
  fs::path add(const std::string& id, const std::string& bytes, DocRow row = {}) {
    auto path = files_ / (id + ".bin");
    testing::write_text(path, bytes);
    row.id = id;
    if (row.file_name.empty()) row.file_name = id + ".bin";
    if (row.stored_path.empty()) row.stored_path = path.string();
    if (row.sha256.empty()) row.sha256 = testing::hash_of(bytes);
    store_->with_conn([&](Connection& c) { testing::insert_doc(c, row); });
    return path;
  }

  std::string plain_of(const fs::path& path) {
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
  auto old_root = (dir_ / "com.quorrel.app").string();
  store_->with_conn([&](Connection& c) {
    testing::insert_doc(c, {"a", "a.pdf", old_root + "/files/a.pdf", "h1"});
    testing::insert_doc(c, {"b", "b.pdf", "/elsewhere/files/b.pdf", "h2"});
    testing::insert_doc(c, {"c", "c.pdf", old_root + "-other/files/c.pdf", "h3"});
  });
  auto changed = store_->with_conn([&](Connection& c) { return move_stored_paths(c, folder_); });
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(query("select stored_path from documents where id = 'a'"), (folder_ / "files/a.pdf").string());
  EXPECT_EQ(query("select stored_path from documents where id = 'b'"), "/elsewhere/files/b.pdf");
  EXPECT_EQ(query("select stored_path from documents where id = 'c'"), old_root + "-other/files/c.pdf");
  EXPECT_EQ(store_->with_conn([&](Connection& c) { return move_stored_paths(c, folder_); }).value(), 0);
}

TEST_F(Repairs, EncryptStoredFilesSealsPlainFilesAndSkipsBadOnes) {
  auto plain = add("plain", "hello, world");
  auto tiny = add("tiny", "abc");
  auto sealed_bytes = seal(store_->keys().file_key, to_bytes("already")).value();
  auto sealed = add("sealed", to_text(sealed_bytes), {.sha256 = testing::hash_of("already")});
  // A damaged sealed file: the header says sealed, the body does not open.
  auto damaged = add("damaged", "TSLY\x01" + std::string(1, '\0') + std::string(40, 'z'));
  auto changed = add("changed", "edited outside", {.sha256 = testing::hash_of("original")});
  add("missing", "gone");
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
  EXPECT_EQ(testing::mode_of(plain), 0600);
  EXPECT_EQ(plain_of(tiny), "abc");
  EXPECT_EQ(testing::read_text(sealed), to_text(sealed_bytes));
  EXPECT_EQ(testing::read_text(damaged), damaged_before);
  EXPECT_EQ(testing::read_text(changed), "edited outside");
  EXPECT_EQ(printed, "Stopped encrypting: " + changed.string() + " didn't read back the same.\n");
  // No sibling left behind, the earlier attempt's included.
  EXPECT_EQ(std::distance(fs::directory_iterator(files_), fs::directory_iterator()), 5);
  EXPECT_FALSE(fs::exists(files_ / "plain.bin.encrypting"));

  // A second run finds everything in order.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(repair_stored_files(*store_));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(plain_of(plain), "hello, world");
}

TEST_F(Repairs, BackfillMimeReadsContentButLeavesFiledDocumentsAlone) {
  std::string pdf = "%PDF-1.7 and more";
  std::string sealed_pdf = "%PDF-1.7 sealed";
  add("open", to_text(seal(store_->keys().file_key, to_bytes(sealed_pdf)).value()),
      {.file_name = "scan", .sha256 = testing::hash_of(sealed_pdf)});
  add("legacy", pdf, {.file_name = "old"});
  add("filed", pdf + " filed", {.file_name = "kept", .status = "filed"});
  add("unknown", "just some text", {.file_name = "notes"});
  auto damaged = add("damaged", "TSLY\x01" + std::string(1, '\0') + std::string(40, 'z'), {.file_name = "bad"});
  store_->with_conn([&](Connection& c) { ASSERT_TRUE(c.exec("update documents set text_method = 'pdf'; update documents set status = 'read' where status != 'filed'")); });

  ::testing::internal::CaptureStderr();
  auto result = backfill_mime(*store_);
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();

  for (auto id : {"open", "legacy"}) {
    EXPECT_EQ(query(fmt::format("select mime || ' ' || status || ' ' || coalesce(text_method, '-') from documents "
                                "where id = '{}'", id)),
              "application/pdf new -")
        << id;
  }
  EXPECT_EQ(query("select coalesce(mime, '-') || ' ' || status || ' ' || text_method from documents where id = 'filed'"),
            "- filed pdf");
  EXPECT_EQ(query("select coalesce(mime, '-') from documents where id = 'unknown'"), "-");
  EXPECT_EQ(printed, damaged.string() + ": This file is damaged or was changed outside Tessaly.\n");
}

TEST_F(Repairs, RemoveOpenedCopiesNeverFollowsLinks) {
  auto outside = dir_ / "outside";
  fs::create_directories(outside);
  testing::write_text(outside / "keep.txt", "precious");
  auto opened = folder_ / "opened";
  fs::create_directories(opened / "doc1");
  testing::write_text(opened / "doc1" / "copy.pdf", "copy");
  fs::create_directory_symlink(outside, opened / "doc2");
  fs::create_symlink(outside / "keep.txt", opened / "doc1" / "link.txt");

  ASSERT_TRUE(remove_opened_copies(opened));
  EXPECT_FALSE(fs::exists(fs::symlink_status(opened)));
  EXPECT_EQ(testing::read_text(outside / "keep.txt"), "precious");

  // A link standing where the folder should be is removed itself.
  fs::create_directory_symlink(outside, opened);
  ASSERT_TRUE(remove_opened_copies(opened));
  EXPECT_FALSE(fs::exists(fs::symlink_status(opened)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(remove_opened_copies(opened)) << "a missing folder is nothing to do";
}

}  // namespace
}  // namespace tessaly
