// A stored file damaged, emptied, swapped or replaced, and a database that
// moved or lost a file: each reader refuses what is not the document, with
// its text, and the rest of the library keeps working.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "core/files.h"
#include "core/text.h"
#include "documents/document.h"
#include "documents/export.h"
#include "documents/import.h"
#include "documents/opener.h"
#include "documents/pages.h"
#include "keys/library_keys.h"
#include "library.h"
#include "app/schema_additions.h"
#include "store/library.h"
#include "store/open.h"
#include "store/sqlite.h"

namespace tessaly {
namespace {

using testing::Library;
namespace fs = std::filesystem;

// The one message every damage case expects, except a folder or a missing file, which report the
// system's error text.
constexpr std::string_view kDamaged = "This file is damaged or was changed outside Tessaly.";

fs::path stored_path(Library& lib, const std::string& id) {
  return lib.scalar("select stored_path from documents where id = '" + id + "'");
}

// Toggles the lowest bit of the byte at offset `at` in place, keeping the file's length: 0x61
// ('a') becomes 0x60.
void flip_byte(const fs::path& path, std::size_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x01));
}

// Puts a read result in the same "ok:"/"err:" form the cases expect.
std::string answer(Result<Bytes> r) { return r ? "ok:" + to_text(*r) : "err:" + r.error().text; }

TEST(StoredFileDamage, EachDamageIsRefusedWithItsTextAndTheRestStillReads) {
  Library lib;
  auto kept = lib.import("kept.txt", "kept content");
  auto other = lib.import("other.txt", "other content");
  // `outside` lies next to the library folder, so it is never inside the files folder.
  const fs::path outside = lib.folder().parent_path() / "outside.txt";
  struct Case {
    const char* name;
    std::function<void(const fs::path& stored, const std::string& plain)> damage;
    std::string expected;
  } cases[] = {
      {"a flipped bit in the header", [](const fs::path& p, auto&) { flip_byte(p, 4); },
       "err:" + std::string(kDamaged)},
      {"a flipped bit in the body", [](const fs::path& p, auto&) { flip_byte(p, 20); }, "err:" + std::string(kDamaged)},
      {"an emptied file", [](const fs::path& p, auto&) { testing::write_text(p, ""); }, "err:" + std::string(kDamaged)},
      {"another document's sealed file",
       [&](const fs::path& p, auto&) {
         // Another document's sealed file is still refused, so a sealed file only reads back for
         // the document it was made for.
         fs::copy_file(stored_path(lib, other.id), p, fs::copy_options::overwrite_existing);
       },
       "err:" + std::string(kDamaged)},
      {"its own content, plain (from before sealing)",
       [](const fs::path& p, auto& plain) { testing::write_text(p, plain); }, "ok:"},
      {"other plain content", [](const fs::path& p, auto&) { testing::write_text(p, "changed outside"); },
       "err:" + std::string(kDamaged)},
      {"a link to its own content",
       [&](const fs::path& p, auto& plain) {
         // A symlink is refused even when it points at exactly the right plain content.
         testing::write_text(outside, plain);
         fs::remove(p);
         fs::create_symlink(outside, p);
       },
       "err:" + std::string(kDamaged)},
      {"a pipe, which must not hold the reader",
       [](const fs::path& p, auto&) {
         // A pipe at the stored path must be refused without blocking, or the test would hang.
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "err:" + std::string(kDamaged)},
      {"a folder",
       [](const fs::path& p, auto&) {
         fs::remove(p);
         fs::create_directory(p);
       },
       "err:" + errno_text(EISDIR)},
      {"a missing file", [](const fs::path& p, auto&) { fs::remove(p); }, "err:" + errno_text(ENOENT)},
  };
  // Numbers each case, so each victim has its own name and content.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = "victim " + std::to_string(++n);
    // Each case damages a fresh victim, so one damage never stacks on another.
    auto victim = lib.import("victim" + std::to_string(n) + ".txt", plain);
    c.damage(stored_path(lib, victim.id), plain);
    // "ok:" stands for the victim's own plain text.
    std::string expected = c.expected == "ok:" ? "ok:" + plain : c.expected;
    EXPECT_EQ(answer(read_document_plain(lib.store(), victim.id)), expected);
    // After each damage, an untouched document still reads.
    EXPECT_EQ(answer(read_document_plain(lib.store(), kept.id)), "ok:kept content");
  }

  // A row that names a file outside the files folder is not read there, even
  // when that file holds the right sealed content.
  auto moved = lib.import("moved.txt", "moved content");
  fs::copy_file(stored_path(lib, moved.id), outside, fs::copy_options::overwrite_existing);
  // The copied file is a correct sealed file, but it sits outside the files folder, and that alone
  // gets it refused.
  lib.exec("update documents set stored_path = '" + outside.string() + "' where id = '" + moved.id + "'");
  EXPECT_EQ(answer(read_document_plain(lib.store(), moved.id)), "err:" + std::string(kDamaged));
}

class RecordingOpener : public DocumentOpener {
 public:
  Status open_file(const fs::path& file) override {
    opened.push_back(file);
    return ok();
  }
  std::vector<fs::path> opened;
};

TEST(StoredFileDamage, EveryReaderRefusesAnotherDocumentsFile) {
  Library lib;
  auto good = lib.import("good.txt", "good content");
  auto bad = lib.import("bad.txt", "bad content");
  // `bad`'s stored file now holds `good`'s sealed bytes.
  fs::copy_file(stored_path(lib, good.id), stored_path(lib, bad.id), fs::copy_options::overwrite_existing);
  const std::string zip = (lib.folder().parent_path() / "out.zip").string();
  RecordingOpener opener;

  EXPECT_EQ(read_document_plain(lib.store(), bad.id).error(), kDamaged);
  // An archive names the document that stopped it.
  EXPECT_EQ(save_zip(lib.store(), zip, {good.id, bad.id}).error(),
            "bad.txt could not be read: " + std::string(kDamaged));
  // `export_all` names the document by its place in the archive, so only the damage text is
  // checked; the failed export leaves no zip behind.
  EXPECT_EQ(export_all(lib.store(), zip).error().text.find(kDamaged) != std::string::npos, true);
  EXPECT_FALSE(fs::exists(zip));
  // `open_document` fails before the opener is called.
  EXPECT_EQ(open_document(lib.store(), bad.id, opener).error(), kDamaged);
  EXPECT_TRUE(opener.opened.empty());
  ASSERT_TRUE(open_document(lib.store(), good.id, opener));
  EXPECT_EQ(testing::read_text(opener.opened.at(0)), "good content");
}

TEST(StoredFileDamage, ADamagedDatabaseIsNeverADocumentNotFound) {
  Library lib;
  auto doc = lib.import("paper.txt", "paper");
  // Page number of the documents table's root, counted from 1.
  const auto root = lib.scalar("select rootpage from sqlite_master where name = 'documents'");
  const auto folder = lib.folder();
  const auto master = lib.store().keys().master;
  {
    // Closed, so every page is in the database file itself.
    lib.close();
    // With 4096-byte pages, page p starts at (p - 1) * 4096; for a root of 2 this flips the byte
    // at 4196, 100 bytes into the table's root page.
    flip_byte(folder / "tessaly.db", (std::stoul(root) - 1) * 4096 + 100);
    auto conn = open_keyed(folder / "tessaly.db", derive_library_keys(master).database_key);
    ASSERT_TRUE(conn);
    // A `Store` built straight on the damaged connection, so the damage is met on first use.
    Store store(std::move(*conn), derive_library_keys(master), folder / "files");
    const std::string damaged =
        "The library's database is damaged: database disk image is malformed. Restore the library folder from a "
        "backup.";
    // Reads, lookups and deletes all report the malformed database, never "Document not found."
    EXPECT_EQ(read_document_plain(store, doc.id).error(), damaged);
    EXPECT_EQ(stored_path_of(store, doc.id).error(), damaged);
    EXPECT_EQ(delete_document(store, doc.id).error(), damaged);
  }
}

TEST(LostStoredFile, ImportingTheOriginalAgainBringsItBackForTheSameRow) {
  Library lib;
  auto doc = lib.import("Lease.pdf", "%PDF-1.4 lease");
  // Gives the row a title, a confirmed filing and a page of text, so the checks below can show
  // these survive.
  ASSERT_TRUE(set_document_title(lib.store(), doc.id, "Flat lease"));
  lib.exec("update documents set filing = 'confirmed' where id = '" + doc.id + "'");
  ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, {"page one"}, "pdf"));
  const fs::path stored = stored_path(lib, doc.id);

  // Present: a duplicate, and nothing is written.
  auto again = import_documents(lib.store(), {lib.input("copy/Lease.pdf", "%PDF-1.4 lease")});
  EXPECT_EQ(again.duplicates, std::vector<std::string>{"Lease.pdf"});

  // The unary `+` turns each captureless lambda into a function pointer, so both fit one list: the
  // file removed, then the file overwritten with other text.
  for (auto lose :
       {+[](const fs::path& p) { fs::remove(p); }, +[](const fs::path& p) { testing::write_text(p, "cut short"); }}) {
    lose(stored);
    // A different name and extension case with the same bytes still finds the existing row.
    auto r = import_documents(lib.store(), {lib.input("copy/lease-original.PDF", "%PDF-1.4 lease")});
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_TRUE(r.duplicates.empty());
    EXPECT_EQ(r.added[0].id, doc.id);
    EXPECT_EQ(r.added[0].title, "Flat lease");
    EXPECT_EQ(r.added[0].file_name, "Lease.pdf");
    EXPECT_EQ(r.added[0].filing, "confirmed");
    EXPECT_EQ(lib.count("select count(*) from documents"), 1);
    EXPECT_EQ(lib.count("select count(*) from pages where document_id = '" + doc.id + "'"), 1);
    // The file is rewritten at the row's original stored path.
    EXPECT_EQ(stored_path(lib, doc.id), stored) << "the file comes back under its own name";
    EXPECT_EQ(to_text(read_document_plain(lib.store(), doc.id).value()), "%PDF-1.4 lease");
  }
}

TEST(MovedLibrary, ACopyElsewhereReadsItsOwnFilesAndLeavesTheOriginalAlone) {
  Library lib;
  auto a = lib.import("a.txt", "first");
  auto b = lib.import("b.txt", "second");
  auto c = lib.import("c.txt", "third");
  const auto master = lib.store().keys().master;
  const fs::path original_c = stored_path(lib, c.id);
  // The copy sits under the parent folder, away from the original library.
  const fs::path copy = lib.folder().parent_path() / "restored" / "library";
  lib.close();
  fs::create_directories(copy.parent_path());
  // Copied only after `close`, so the database file is complete.
  fs::copy(lib.folder(), copy, fs::copy_options::recursive);
  // The copy lacks one file: its row keeps naming the original's.
  fs::remove(copy / "files" / original_c.filename());

  auto store = open_library(copy, derive_library_keys(master), module_schema_additions());
  ASSERT_TRUE(store) << store.error();
  for (const auto& [doc, text] : {std::pair{a, "first"}, std::pair{b, "second"}}) {
    // Rows for `a` and `b` are re-pointed at the copy's own files folder.
    EXPECT_EQ(fs::path(stored_path_of(**store, doc.id).value()).parent_path(), copy / "files");
    EXPECT_EQ(to_text(read_document_plain(**store, doc.id).value()), text);
  }
  // `c`'s file is missing in the copy, so its row keeps the original's path, but reading from that
  // folder is refused.
  EXPECT_EQ(stored_path_of(**store, c.id).value(), original_c.string());
  EXPECT_EQ(read_document_plain(**store, c.id).error(), kDamaged) << "never read from the original's folder";
  ASSERT_TRUE(delete_document(**store, c.id));
  // Deleting `c` in the copy leaves the original's file where it was.
  EXPECT_TRUE(fs::exists(original_c)) << "nor removed from there";
  EXPECT_EQ(export_all(**store, (copy.parent_path() / "all.zip").string()).value(), 2);
}

// A library folder whose name is not UTF-8 keeps finding its files: rows
// added by import (a new file, and a lost one brought back) hold the path's
// own bytes, and a row that holds the path with U+FFFD for those bytes is
// mended at the next start.
TEST(MovedLibrary, AFolderWhoseNameIsNotUtf8FindsItsFilesAfterARestart) {
  // The folder name holds bytes 0xFF 0xFE, which are not valid UTF-8.
  Library lib("lib\xff\xfe");
  auto a = lib.import("a.txt", "first");
  auto b = lib.import("b.txt", "second");
  auto c = lib.import("c.txt", "third");
  // `b`'s file is lost, then brought back by import, whose row stores the path's raw bytes.
  fs::remove(stored_path(lib, b.id));
  ASSERT_EQ(import_documents(lib.store(), {lib.input("again/b.txt", "second")}).added.size(), 1u);
  const fs::path c_path = stored_path(lib, c.id);
  // Writes `c`'s path with U+FFFD in place of the bad bytes, bound as a parameter, so the next
  // start has to repair it.
  lib.store().with_conn([&](Connection& conn) {
    auto stmt = conn.prepare("update documents set stored_path = ?2 where id = ?1");
    stmt->bind(1, c.id).bind(2, text::lossy_utf8(c_path.native()));
    ASSERT_TRUE(stmt->run());
  });

  // The restart is where the mangled path is mended.
  lib.reopen();
  for (const auto& [doc, content] : {std::pair{a, "first"}, std::pair{b, "second"}, std::pair{c, "third"}}) {
    EXPECT_EQ(fs::path(stored_path(lib, doc.id)).parent_path(), lib.files()) << content;
    EXPECT_EQ(to_text(read_document_plain(lib.store(), doc.id).value()), content);
  }
  EXPECT_EQ(export_all(lib.store(), (lib.folder().parent_path() / "all.zip").string()).value(), 3);
  RecordingOpener opener;
  ASSERT_TRUE(open_document(lib.store(), c.id, opener));
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(testing::read_text(opener.opened[0]), "third");
  ASSERT_TRUE(delete_document(lib.store(), a.id));
  // Deleting a document also removes its stored file, named by its id and extension.
  EXPECT_FALSE(fs::exists(lib.files() / fs::path(a.id + ".txt")));
}

}  // namespace
}  // namespace tessaly
