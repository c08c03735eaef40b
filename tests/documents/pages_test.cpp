#include <gtest/gtest.h>

#include <fstream>

#include "core/json_encode.h"
#include "core/library_layout.h"
#include "documents/document.h"
#include "documents/pages.h"
#include "library.h"

namespace tessaly {
namespace {

using testing::Library;

std::vector<std::int64_t> page_numbers(Store& store, const std::string& id) {
  auto pages = document_pages(store, id);
  EXPECT_TRUE(pages) << pages.error();
  std::vector<std::int64_t> out;
  for (const auto& p : *pages) out.push_back(p.page);
  return out;
}

TEST(Pages, BlankPagesLeaveGapsAndStatusMoves) {
  Library lib;
  auto doc = lib.import("a.txt", "a");
  ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, {" first ", " \n\t ", "third"}, "pdf"));
  EXPECT_EQ(page_numbers(lib.store(), doc.id), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(document_pages(lib.store(), doc.id)->front().text, " first ");  // stored untrimmed
  auto read = list_documents(lib.store())->front();
  EXPECT_EQ(read.status, "read");
  EXPECT_EQ(read.page_count, 3);
  EXPECT_EQ(read.text_method, "pdf");

  // Saving again replaces every page; a filed document stays filed.
  lib.exec("update documents set status = 'filed'");
  ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, {}, "ocr"));
  EXPECT_TRUE(page_numbers(lib.store(), doc.id).empty());
  EXPECT_EQ(lib.scalar("select status || page_count || text_method from documents"), "filed0ocr");
  EXPECT_EQ(lib.count("select count(*) from pages"), 0);
  EXPECT_EQ(lib.count("select count(*) from page_rows"), 0);
  // A reading commits without waiting for the disk; every other write on the
  // connection is fully synced again afterwards.
  EXPECT_EQ(lib.count("pragma synchronous"), 2);
}

TEST(Pages, ReplacingOneDocumentLeavesOthersAlone) {
  Library lib;
  auto a = lib.import("a.txt", "a");
  auto b = lib.import("b.txt", "b");
  ASSERT_TRUE(save_reading_pages(lib.store(), a.id, {"apple one", "apple two"}, "text"));
  ASSERT_TRUE(save_reading_pages(lib.store(), b.id, {"banana"}, "text"));
  ASSERT_TRUE(save_reading_pages(lib.store(), a.id, {"cherry"}, "text"));
  EXPECT_EQ(page_numbers(lib.store(), a.id), std::vector<std::int64_t>{1});
  EXPECT_EQ(page_numbers(lib.store(), b.id), std::vector<std::int64_t>{1});
  EXPECT_EQ(lib.count("select count(*) from pages"), 2);

  ASSERT_TRUE(delete_document(lib.store(), a.id));
  EXPECT_EQ(lib.count("select count(*) from pages"), 1);
  EXPECT_EQ(lib.scalar("select document_id from pages"), b.id);
  lib.store().with_conn([&](Connection& conn) { EXPECT_TRUE(check_page_rows(conn)); });
}

// Pages written some other way (a library from before the side table, an
// older version, another program) are in step again after the next open:
// found, replaced and removed like any other, and entries without a page go.
TEST(Pages, OpeningBringsTheSideTableExactlyInStep) {
  struct Case {
    const char* name;
    std::string damage;
  };
  Library lib;
  auto a = lib.import("a.txt", "a");
  auto b = lib.import("b.txt", "b");
  ASSERT_TRUE(save_reading_pages(lib.store(), b.id, {"kept one", "kept two"}, "text"));
  const std::string foreign = "insert into pages (document_id, page, text) values ('" + a.id + "', 1, 'old words');";
  const Case cases[] = {
      {"no side table", "drop table page_rows; " + foreign},
      {"a page without an entry, below the highest", foreign + " delete from page_rows where page_rowid = "
                                                               "(select min(page_rowid) from page_rows)"},
      {"an entry without a page", "insert into page_rows (page_rowid, document_id) values (9999, '" + a.id + "')"},
  };
  for (const auto& c : cases) {
    lib.exec(c.damage);
    lib.reopen();
    lib.store().with_conn([&](Connection& conn) { EXPECT_TRUE(check_page_rows(conn)) << c.name; });
    EXPECT_EQ(page_numbers(lib.store(), b.id), (std::vector<std::int64_t>{1, 2})) << c.name;
    ASSERT_TRUE(save_reading_pages(lib.store(), a.id, {"new words"}, "text")) << c.name;
    EXPECT_EQ(lib.count("select count(*) from pages where document_id = '" + a.id + "'"), 1) << c.name;
    ASSERT_TRUE(save_reading_pages(lib.store(), a.id, {}, "text")) << c.name;
    lib.store().with_conn([&](Connection& conn) { EXPECT_TRUE(check_page_rows(conn)) << c.name; });
  }
  lib.exec(foreign);
  lib.reopen();
  ASSERT_TRUE(delete_document(lib.store(), a.id));
  EXPECT_EQ(lib.count("select count(*) from pages where document_id = '" + a.id + "'"), 0);
}

// Pages whose document is gone (an older version saved a reading that came
// after the document's removal) are gone after the next open, with their
// entries, whether or not they had one; the other documents' pages stay.
TEST(Pages, OpeningRemovesThePagesOfDocumentsThatAreGone) {
  Library lib;
  auto kept = lib.import("kept.txt", "k");
  ASSERT_TRUE(save_reading_pages(lib.store(), kept.id, {"kept words"}, "text"));
  lib.exec(
      "insert into pages (document_id, page, text) values ('gone', 1, 'secret words'), ('gone', 2, 'more words');"
      "insert into page_rows (page_rowid, document_id) values (last_insert_rowid(), 'gone');"
      "insert into pages (document_id, page, text) values ('also gone', 1, 'secret too');");
  lib.reopen();
  EXPECT_EQ(lib.count("select count(*) from pages"), 1);
  EXPECT_EQ(lib.count("select count(*) from page_rows"), 1);
  EXPECT_EQ(lib.count("select count(*) from pages where pages match 'secret'"), 0);
  EXPECT_EQ(document_pages(lib.store(), kept.id)->front().text, "kept words");
  lib.store().with_conn([&](Connection& conn) { EXPECT_TRUE(check_page_rows(conn)); });
}

TEST(Pages, FailedSaveKeepsTheOldPages) {
  Library lib;
  auto a = lib.import("a.txt", "a");
  ASSERT_TRUE(save_reading_pages(lib.store(), a.id, {"kept"}, "text"));
  lib.exec("create trigger no_update before update on documents begin select raise(abort, 'no update'); end;");
  auto r = save_reading_pages(lib.store(), a.id, {"lost"}, "ocr");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no update");
  EXPECT_EQ(document_pages(lib.store(), a.id)->front().text, "kept");
  lib.store().with_conn([&](Connection& conn) { EXPECT_TRUE(check_page_rows(conn)); });
  EXPECT_EQ(lib.count("pragma synchronous"), 2);
}

// A reading is committed without waiting for the disk, so a power cut may
// lose any part of what its commit wrote to the log. A filed document read
// again then keeps its earlier reading whole, pages, count and method, or
// has the new one whole: never some of each.
TEST(Pages, AReadingLostAtAPowerCutLeavesTheEarlierOneWhole) {
  Library lib;
  auto doc = lib.import("letter.txt", "l");
  ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, {"old one", "old two", "old three"}, "pdf"));
  lib.exec("update documents set status = 'filed'");
  // All of that in the database file, the log empty: what follows is the
  // reading's alone.
  lib.exec("pragma wal_checkpoint(truncate)");
  const auto db = layout::database_path(lib.folder());
  const auto wal = layout::with_suffix(db, "-wal");
  ASSERT_EQ(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, {"new one", "new two"}, "pdf-ocr"));
  const std::size_t synced = 32;  // the log's header
  auto read_all = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string db_bytes = read_all(db), log = read_all(wal);
  ASSERT_GT(log.size(), synced + 2 * (24 + 4096)) << "the reading is in the log, not yet in the database";
  lib.close();

  struct Case {
    const char* name;
    std::string log;
  };
  std::string hole = log;  // a page written late, after the ones behind it
  std::fill(hole.begin() + static_cast<long>(synced) + 24, hole.begin() + static_cast<long>(synced) + 24 + 4096, '\0');
  const Case cases[] = {
      {"nothing of it written", log.substr(0, synced)},
      {"cut inside its first page", log.substr(0, synced + 24 + 1000)},
      {"cut inside its last page", log.substr(0, log.size() - 100)},
      {"one of its pages missing", hole},
      {"all of it written", log},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(layout::with_suffix(db, "-shm"));
    std::ofstream(db, std::ios::binary | std::ios::trunc) << db_bytes;
    std::ofstream(wal, std::ios::binary | std::ios::trunc) << c.log;
    lib.reopen();
    auto pages = document_pages(lib.store(), doc.id);
    ASSERT_TRUE(pages) << c.name;
    std::string texts;
    for (const auto& p : *pages) texts += p.text + ";";
    const std::string row = lib.scalar("select status || ' ' || page_count || ' ' || text_method from documents");
    if (c.log.size() == log.size() && c.log == log) {
      EXPECT_EQ(texts, "new one;new two;") << c.name;
      EXPECT_EQ(row, "filed 2 pdf-ocr") << c.name;
    } else {
      EXPECT_EQ(texts, "old one;old two;old three;") << c.name;
      EXPECT_EQ(row, "filed 3 pdf") << c.name;
    }
    EXPECT_EQ(lib.count("select count(*) from pages where pages match 'new OR old'"), pages->size()) << c.name;
    lib.store().with_conn([&](Connection& conn) { EXPECT_TRUE(check_page_rows(conn)) << c.name; });
    lib.close();
  }
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    tax = lib.import("tax.txt", "t").id;
    passport = lib.import("passport.txt", "p").id;
    ASSERT_TRUE(save_reading_pages(
        lib.store(), tax,
        {"Income taxes for 2023 were filed in April.", "Nothing here.", "The word OR stands alone and NOT too."},
        "text"));
    ASSERT_TRUE(save_reading_pages(lib.store(), passport, {"Passport number X123, expires 2030."}, "text"));
  }
  std::vector<std::pair<std::string, std::int64_t>> hits(const std::string& query, bool any) {
    auto r = search_pages(lib.store(), query, any);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& h : *r) out.emplace_back(h.document_id, h.page);
    return out;
  }
  Library lib;
  std::string tax, passport;
};

TEST_F(Search, PrefixTermsAllOrAny) {
  using H = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(hits("tax 2023", false), (H{{tax, 1}}));
  EXPECT_EQ(hits("tax 2030", false), H{});
  EXPECT_EQ(hits("TAX", false), (H{{tax, 1}}));               // case folded by the tokenizer
  EXPECT_EQ(hits("tax passport", true), (H{{passport, 1}}));  // "tax" too short when any word may match
  EXPECT_EQ(hits("what is the", true), H{});
  EXPECT_EQ(hits("OR", false), (H{{tax, 3}}));           // quoted: a word, not an operator
  EXPECT_EQ(hits("\"NOT\" too", false), (H{{tax, 3}}));  // a stray quote cannot break the expression
  EXPECT_EQ(hits("?!", false), H{});
}

TEST_F(Search, SnippetMarksAndTitle) {
  auto r = search_pages(lib.store(), "passp", false);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].title, "Passport");
  EXPECT_EQ((*r)[0].snippet, "[[Passport]] number X123, expires 2030.");
  EXPECT_EQ(json_text(encode_json((*r)[0])),
            R"({"documentId":")" + passport +
                R"(","title":"Passport","page":1,"snippet":"[[Passport]] number X123, expires 2030."})");

  ASSERT_TRUE(save_reading_pages(lib.store(), tax,
                                 {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                                  "fifteen sixteen seventeen eighteen nineteen twenty target"},
                                 "text"));
  auto cut = search_pages(lib.store(), "target", false);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_TRUE((*cut)[0].snippet.starts_with(" \u2026 ")) << (*cut)[0].snippet;
  EXPECT_TRUE((*cut)[0].snippet.ends_with("[[target]]")) << (*cut)[0].snippet;
}

// A pasted text of 100,000 words searches its first 64 distinct words only:
// "passport" is the 64th, "taxes" the 65th.
TEST_F(Search, LongQueriesSearchTheirFirstDistinctWords) {
  std::string query;
  while (query.size() < 1'000'000) {
    for (int i = 0; i < 63; ++i) query += "absent" + std::to_string(i) + " ";
    query += "passport taxes ";
  }
  using H = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(hits(query, true), (H{{passport, 1}}));
}

TEST_F(Search, AtMostThirtyHitsAndOnlyOfExistingDocuments) {
  std::vector<std::string> many(40, "common word");
  ASSERT_TRUE(save_reading_pages(lib.store(), tax, many, "text"));
  EXPECT_EQ(hits("common", false).size(), 30u);

  // A reading of an id without a document (one removed while it was being
  // read) is refused, and nothing of it is kept.
  auto orphan = save_reading_pages(lib.store(), "no-such-document", {"orphan words"}, "text");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "Document not found.");
  EXPECT_TRUE(hits("orphan", false).empty());
  EXPECT_TRUE(document_pages(lib.store(), "no-such-document")->empty());
  EXPECT_EQ(lib.count("select count(*) from page_rows where document_id = 'no-such-document'"), 0);
}

}  // namespace
}  // namespace tessaly
