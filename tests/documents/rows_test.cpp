// Single documents: the list, renaming, plain bytes, removal and opened copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/files.h"
#include "core/json_encode.h"
#include "core/json_string.h"
#include "documents/document.h"
#include "documents/facts.h"
#include "documents/folders.h"
#include "documents/labels.h"
#include "documents/opener.h"
#include "documents/pages.h"
#include "library.h"
#include "store/repairs.h"

namespace tessaly {
namespace {

using testing::Library;

std::string stored_path(Library& lib, const std::string& id) {
  return lib.scalar("select stored_path from documents where id = '" + id + "'");
}

// Every row gets the same added_at, then one is pushed back to 2020. The first two tie on time and
// fall back to title order, and the 2020 row comes last. "Banana" sorts before "apple" because the
// comparison is bytewise: 'B' is 0x42 and 'a' is 0x61, with no case folding.
TEST(Rows, ListNewestFirstThenTitleBytewise) {
  Library lib;
  EXPECT_TRUE(list_documents(lib.store())->empty());
  auto lower = lib.import("apple.txt", "1");
  auto upper = lib.import("Banana.txt", "2");
  auto older = lib.import("old.txt", "3");
  // This update has no where clause, so all three rows share one timestamp and only the title can
  // order them.
  lib.exec("update documents set added_at = '2024-01-01T00:00:00Z'");
  lib.exec("update documents set title = 'apple' where id = '" + lower.id + "'");
  lib.exec("update documents set added_at = '2020-01-01T00:00:00Z' where id = '" + older.id + "'");
  auto list = list_documents(lib.store());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, upper.id);  // "Banana" sorts before "apple"
  EXPECT_EQ((*list)[1].id, lower.id);
  EXPECT_EQ((*list)[2].id, older.id);

  // A text value in the integer size_bytes column fails the whole list rather than skipping the
  // row. The error names the column's index and name.
  lib.exec("update documents set size_bytes = 'big' where id = '" + older.id + "'");
  EXPECT_EQ(list_documents(lib.store()).error(), "Invalid column type Text at index: 4, name: size_bytes");
}

// suggested_new is false when the suggested area and folder match an existing folder, ignoring
// ASCII case only. "money"/"BANK" matches the Money/Bank folder made for holder. "B\xC3\xA1nk"
// differs from "Bank" by a two-byte UTF-8 letter, so it counts as new. With no suggested folder it
// is false.
TEST(Rows, SuggestedNewComparesAsciiCaseOnly) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  auto holder = lib.import("h.txt", "h");
  ASSERT_TRUE(file_into_folder(lib.store(), holder.id, "Money", "Bank"));
  // doc re-reads the row on the store's connection at each call, so each check sees the latest
  // update. The dereference assumes the read succeeds.
  auto doc = [&] { return lib.store().with_conn([&](Connection& c) { return *read_document(c, d.id); }); };
  auto suggest = [&](const std::string& area, const std::string& folder) {
    lib.exec("update documents set suggested_area = '" + area + "', suggested_folder = '" + folder + "' where id = '" +
             d.id + "'");
  };
  suggest("money", "BANK");
  EXPECT_FALSE(doc().suggested_new);
  suggest("Money", "B\xC3\xA1nk");
  EXPECT_TRUE(doc().suggested_new);
  // This clears suggested_folder on every row, but only d had a suggestion.
  lib.exec("update documents set suggested_folder = null");
  EXPECT_FALSE(doc().suggested_new);
}

// Leading and trailing spaces, tabs and newlines are trimmed while inner spacing stays. An unknown
// id still reports success, which is why document_exists is checked on its own.
TEST(Rows, RenameTrimsAndRefusesBlank) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  EXPECT_EQ(set_document_title(lib.store(), d.id, " \t ").error(), "Give the document a name.");
  ASSERT_TRUE(set_document_title(lib.store(), d.id, "  New  name \n"));
  EXPECT_EQ(lib.scalar("select title from documents"), "New  name");
  EXPECT_TRUE(set_document_title(lib.store(), "nope", "x"));
  EXPECT_TRUE(document_exists(lib.store(), d.id));
  EXPECT_FALSE(document_exists(lib.store(), "nope"));
}

TEST(Rows, PlainBytes) {
  Library lib;
  // The length argument keeps the leading NUL byte; without it the std::string constructor would
  // stop at the NUL and store nothing.
  auto d = lib.import("d.bin", std::string("\0\x01plain", 7));
  auto plain = read_document_plain(lib.store(), d.id);
  ASSERT_TRUE(plain);
  EXPECT_EQ(to_text(*plain), std::string("\0\x01plain", 7));

  // A file from before sealing is read when it is the recorded content.
  testing::write_text(stored_path(lib, d.id), std::string("\0\x01plain", 7));
  EXPECT_EQ(to_text(read_document_plain(lib.store(), d.id).value()), std::string("\0\x01plain", 7));
  // Bytes that are neither the recorded plain content nor something that opens are reported as
  // damaged, not passed through.
  testing::write_text(stored_path(lib, d.id), std::string("TSLY\x01\x00", 6) + std::string(40, 'x'));
  EXPECT_EQ(read_document_plain(lib.store(), d.id).error(), "This file is damaged or was changed outside Tessaly.");
  std::filesystem::remove(stored_path(lib, d.id));
  // A missing stored file surfaces as the system's ENOENT text, while an unknown id gives the
  // not-found message.
  EXPECT_EQ(read_document_plain(lib.store(), d.id).error(), errno_text(ENOENT));
  EXPECT_EQ(read_document_plain(lib.store(), "nope").error(), "Document not found.");
}

// d gets two pages, a fact and a label, and other keeps one page. After d is removed, one document
// and one page remain, showing that only d's rows go.
TEST(Rows, RemovalTakesPagesFactsLabelsAndFile) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  auto other = lib.import("o.txt", "o");
  ASSERT_TRUE(save_reading_pages(lib.store(), d.id, {"one", "two"}, "t"));
  ASSERT_TRUE(save_reading_pages(lib.store(), other.id, {"other"}, "t"));
  ASSERT_TRUE(save_filing_record(lib.store(), d.id, "T", "A", "t", {{std::nullopt, "L", "V", 1}}, std::nullopt));
  ASSERT_TRUE(set_label(lib.store(), d.id, "review", std::nullopt));
  std::string file = stored_path(lib, d.id);

  // The unknown id fails before d is touched, so the counts below reflect d's removal alone.
  EXPECT_EQ(delete_document(lib.store(), "nope").error(), "Document not found.");
  ASSERT_TRUE(delete_document(lib.store(), d.id));
  EXPECT_FALSE(path_exists(file));
  EXPECT_EQ(lib.count("select count(*) from documents"), 1);
  EXPECT_EQ(lib.count("select count(*) from facts"), 0);
  EXPECT_EQ(lib.count("select count(*) from document_labels"), 0);
  EXPECT_EQ(lib.count("select count(*) from pages"), 1);

  // A stored file already gone does not stop the removal.
  std::filesystem::remove(stored_path(lib, other.id));
  ASSERT_TRUE(delete_document(lib.store(), other.id));
  EXPECT_EQ(lib.count("select count(*) from documents"), 0);
  EXPECT_EQ(lib.count("select count(*) from pages"), 0);
}

// The trigger aborts the row delete, and raise's text comes back as the error. Afterwards the page
// and the stored file both still exist, so a failed removal leaves the document whole.
TEST(Rows, FailedRemovalKeepsThePages) {
  Library lib;
  auto d = lib.import("d.txt", "d");
  ASSERT_TRUE(save_reading_pages(lib.store(), d.id, {"words"}, "t"));
  lib.exec("create trigger keep before delete on documents begin select raise(abort, 'kept by test'); end;");
  EXPECT_EQ(delete_document(lib.store(), d.id).error(), "kept by test");
  EXPECT_EQ(document_pages(lib.store(), d.id)->size(), 1u);
  EXPECT_TRUE(path_exists(stored_path(lib, d.id)));
}

// FakeOpener records each path it is given and returns answer, which is ok() unless a test sets a
// failure.
class FakeOpener : public DocumentOpener {
 public:
  Status open_file(const std::filesystem::path& file) override {
    opened.push_back(file);
    return answer;
  }
  std::vector<std::filesystem::path> opened;
  Status answer = ok();
};

// lstat reads a symlink's own mode, not its target's. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits. If lstat fails, the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Two opens of one document give two copies, each two directories below opened/. Each copy is 0600
// in a 0700 directory, and the directories differ, so the second copy does not overwrite the
// first.
TEST(OpenedCopy, PrivateFreshCopyHandedToTheOpener) {
  Library lib;
  auto d = lib.import("scan.pdf", "%PDF plain content");
  FakeOpener opener;
  ASSERT_TRUE(open_document(lib.store(), d.id, opener));
  ASSERT_TRUE(open_document(lib.store(), d.id, opener));
  ASSERT_EQ(opener.opened.size(), 2u);
  for (const auto& copy : opener.opened) {
    EXPECT_EQ(copy.filename(), "scan.pdf");
    EXPECT_EQ(copy.parent_path().parent_path().parent_path(), lib.folder() / "opened");
    EXPECT_EQ(testing::read_text(copy), "%PDF plain content");
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
  }
  EXPECT_NE(opener.opened[0].parent_path(), opener.opened[1].parent_path());
  EXPECT_EQ(mode_of(lib.folder() / "opened"), 0700u);

  // Another process starting on the library sweeps opened/, but the copies
  // of a process still running stay; those of one that ended go.
  std::filesystem::create_directories(lib.folder() / "opened" / "run-ended" / "x");
  // The sweep deletes the run-ended directory with its contents. Both copies made by this
  // still-running process keep their content.
  ASSERT_TRUE(remove_opened_copies(lib.folder() / "opened"));
  for (const auto& copy : opener.opened) EXPECT_EQ(testing::read_text(copy), "%PDF plain content");
  EXPECT_FALSE(std::filesystem::exists(lib.folder() / "opened" / "run-ended"));

  opener.answer = fail("no application");
  // The opener's failure text is returned unchanged.
  EXPECT_EQ(open_document(lib.store(), d.id, opener).error(), "no application");
  EXPECT_EQ(open_document(lib.store(), "nope", opener).error(), "Document not found.");
}

// Refusal comes from the extension (.desktop, .py, and .SH, which shows the extension check
// ignores case) or from the content (a shebang in a .txt file, an ELF header in a .pdf). The
// opener is never called.
TEST(OpenedCopy, ProgramsAreNotOpened) {
  Library lib;
  FakeOpener opener;
  struct Case {
    std::string name, content;
  } cases[] = {
      {"launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n"},
      {"run.SH", "echo hi"},
      {"notes.txt", "#!/bin/sh\necho hi\n"},
      {"report.pdf", std::string("\x7f"
                                 "ELF\x02\x01\x01",
                                 7) +
                         std::string(64, '\0')},
      {"tool.py", "print(1)"},
  };
  for (const auto& c : cases) {
    auto d = lib.import(c.name, c.content);
    auto r = open_document(lib.store(), d.id, opener);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "This file could run as a program, so Tessaly won't open it.");
  }
  EXPECT_TRUE(opener.opened.empty());
  EXPECT_FALSE(would_execute("notes.txt", to_bytes("plain words")));
  EXPECT_FALSE(would_execute("data.csv", to_bytes("a,b\n1,2\n")));
  EXPECT_FALSE(would_execute("readme.md", to_bytes("# Title\n")));
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// The command's list is written from the rows, without records: it must be
// byte for byte the text of the records as a single document is answered
// (encode_json), over every kind of cell a row can hold, bad bytes written
// as U+FFFD, and fail in the same words on a damaged row.
TEST(DocumentJson, ListWrittenFromRowsMatchesTheRecords) {
  testing::Library lib;
  // An empty library lists as "[]".
  EXPECT_EQ(*list_documents_json(lib.store()), "[]");
  auto filed = lib.import("filed.pdf", "%PDF filed");
  auto suggested = lib.import("suggested.txt", "suggested");
  // The quote and the tab in the title make both writers escape it.
  auto odd = lib.import("odd \"name\"\t.txt", "odd");
  auto read = lib.import("read.txt", "read");
  ASSERT_TRUE(file_into_folder(lib.store(), filed.id, "Money", "Bank"));
  ASSERT_TRUE(save_reading_pages(lib.store(), read.id, {"one", "two"}, "text"));
  lib.exec(
      "update documents set filing = 'suggested', suggested_area = 'money', suggested_folder = 'BANK', "
      "suggestion_reason = 'like the others' where id = '" +
      suggested.id + "'");
  // Besides the 0xff byte, the control byte and the snowman, area is empty and mime is null. The
  // size is past 2^53 in magnitude, beyond what a double holds exactly, so both writers must print
  // the same integer digits.
  lib.exec(
      "update documents set title = 'bad \xff byte\x01 \u2603', suggested_area = 'Home', "
      "suggested_folder = 'New', area = '', mime = null, size_bytes = -9007199254740993 where id = '" +
      odd.id + "'");
  auto records = list_documents(lib.store());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 4u);
  auto text = list_documents_json(lib.store());
  ASSERT_TRUE(text);
  // The row-based text must equal the record encoding byte for byte, not just parse to the same
  // value.
  EXPECT_EQ(*text, json_text(encode_json(*records)));
  auto parsed = nlohmann::json::parse(*text);
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& d : parsed) by_id[d["id"]] = d;
  // folderName joins area and folder with U+203A. "money"/"BANK" matches the existing folder, so
  // suggestedNew is false; "Home"/"New" has no folder, so it is true.
  EXPECT_EQ(by_id[filed.id]["folderName"], "Money \u203a Bank");
  EXPECT_EQ(by_id[suggested.id]["suggestedNew"], false);
  EXPECT_EQ(by_id[odd.id]["suggestedNew"], true);
  EXPECT_EQ(by_id[read.id]["pageCount"], 2);
  EXPECT_EQ(by_id[odd.id]["title"], "bad \uFFFD byte\u0001 \u2603");

  // Each damage puts a wrong type in one column: text in an integer column or a blob in a text
  // column. Both readers must fail with identical text.
  for (const char* damage : {"size_bytes = 'big'", "title = x'41'", "mime = x'41'", "page_count = 'two'"}) {
    lib.exec(std::string("update documents set ") + damage + " where id = '" + read.id + "'");
    auto from_records = list_documents(lib.store());
    auto from_rows = list_documents_json(lib.store());
    ASSERT_FALSE(from_records) << damage;
    ASSERT_FALSE(from_rows) << damage;
    EXPECT_EQ(from_rows.error(), from_records.error()) << damage;
    // The row is restored after each damage so the next one is tested on its own.
    lib.exec("update documents set size_bytes = 1, title = 't', mime = null, page_count = 2 where id = '" + read.id +
             "'");
  }
}

// The writer skips whole words of plain bytes, so each character that needs
// an escape (and a few that must not get one) is tried at every offset of a
// word, against the JSON library's own writing.
TEST(DocumentJson, StringWriterEscapesAtEveryOffset) {
  // The specials cover escaped characters, characters nlohmann's dump leaves as they are ("/",
  // space, DEL), and two- and three-byte UTF-8. Each special is placed after 0 to 16 'a's, with
  // 'b's filling up to 17 plain bytes.
  for (std::string special : {"\"", "\\", "\x01", "\n", "\x1f", "\x7f", "/", " ", "\xc3\xa9", "\xe2\x80\xa8"}) {
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text = std::string(at, 'a') + special + std::string(17 - at, 'b');
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, nlohmann::json(text).dump()) << "offset " << at;
    }
  }
}

}  // namespace
}  // namespace tessaly
