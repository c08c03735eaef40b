// The cloud record: every key in order, strings in the one escaped form, and
// the page budget measured with the same writer that writes the pages.
#include <gtest/gtest.h>

#include "cloud/cloud_record.h"
#include "cloud_library.h"
#include "documents/pages.h"

namespace tessaly {
namespace {

using testing::add_row;
using testing::exec_with;
using testing::Library;
using testing::row_sha;

// Builds the record and reports any error at the call site. It returns an empty string on failure,
// so the comparison that follows fails instead of touching a missing value.
std::string record_of(Library& lib, const std::string& id) {
  auto record = build_document_record(lib.store(), id);
  EXPECT_TRUE(record) << record.error();
  return record.value_or("");
}

// The fixed start of every document record, up to and including the comma after the id. For
// example, head("d", "\"title\":...") gives {"kind":"document","v":1,"id":"d","title":...; the
// cases write only the part that follows.
std::string head(const std::string& id, const std::string& middle) {
  return "{\"kind\":\"document\",\"v\":1,\"id\":\"" + id + "\"," + middle;
}

TEST(Record, WritesEveryKeyInOrder) {
  struct Case {
    const char* name;
    // Runs after `add_row` and before the record is built, to change the row or add the rows that
    // hang off it.
    void (*setup)(Library&, const std::string& id);
    std::string middle;  // everything after the id
  };
  // The sha256 the helper gives for row "d", spliced into each expected text.
  const std::string sha = row_sha("d");
  const Case cases[] = {
      {"bare row: nulls written, nothing omitted", [](Library&, const std::string&) {},
       "\"title\":\"T\",\"fileName\":\"f.pdf\",\"mime\":null,\"sizeBytes\":1,\"sha256\":\"" + sha +
           "\",\"area\":null,\"docType\":null,\"status\":\"new\",\"addedAt\":\"2024-05-01T10:00:00Z\","
           "\"textMethod\":null,\"pageCount\":null,\"folder\":null,\"filing\":null,\"facts\":[],\"pages\":[],"
           "\"pagesCut\":false}"},
      {"filed, with folder, facts (rejected left out, no page first) and pages with a gap",
       [](Library& lib, const std::string& id) {
         // Folder f1 has area Home and name Rent, so the record's folder is written as the pair
         // ["Home","Rent"].
         exec_with(lib, "insert into folders (id, area, name) values ('f1', 'Home', 'Rent')", {});
         exec_with(lib,
                   "update documents set mime = 'application/pdf', area = 'Home', doc_type = 'Lease', "
                   "status = 'filed', folder_id = 'f1', filing = 'confirmed', size_bytes = -5 where id = ?1",
                   {id});
         // The expected facts come out as b (null page), then e (page -1), then a (page 2): null
         // pages sort first, then by page number. Fact c is rejected and must not appear.
         for (auto [fact, page, status] : {std::tuple{"a", "2", "pending"}, std::tuple{"b", "", "approved"},
                                           std::tuple{"c", "1", "rejected"}, std::tuple{"e", "-1", "pending"}}) {
           exec_with(lib,
                     "insert into facts (id, document_id, label, value, page, status) "
                     "values (?1, ?2, 'L' || ?1, 'V' || ?1, nullif(?3, ''), ?4)",
                     {fact, id, page, status});
         }
         // The whitespace-only second page is left out of "pages", while pageCount still counts it
         // as 3. This leaves the gap between entries 1 and 3.
         ASSERT_TRUE(save_reading_pages(lib.store(), id, {"Page one", " \n", "Page three"}, "pdf"));
       },
       "\"title\":\"T\",\"fileName\":\"f.pdf\",\"mime\":\"application/pdf\",\"sizeBytes\":-5,\"sha256\":\"" + sha +
           "\",\"area\":\"Home\",\"docType\":\"Lease\",\"status\":\"filed\",\"addedAt\":\"2024-05-01T10:00:00Z\","
           "\"textMethod\":\"pdf\",\"pageCount\":3,\"folder\":[\"Home\",\"Rent\"],\"filing\":\"confirmed\","
           "\"facts\":[{\"id\":\"b\",\"label\":\"Lb\",\"value\":\"Vb\",\"page\":null,\"status\":\"approved\"},"
           "{\"id\":\"e\",\"label\":\"Le\",\"value\":\"Ve\",\"page\":-1,\"status\":\"pending\"},"
           "{\"id\":\"a\",\"label\":\"La\",\"value\":\"Va\",\"page\":2,\"status\":\"pending\"}],"
           "\"pages\":[[1,\"Page one\"],[3,\"Page three\"]],\"pagesCut\":false}"},
      {"escapes: quote, backslash and controls only; never the solidus, DEL or non-ASCII; bad bytes as U+FFFD",
       [](Library& lib, const std::string& id) {
         // Title tests the quote, backslash and solidus; file name tests controls and DEL; area
         // tests non-ASCII text; doc_type holds the invalid byte 0xff, which is expected back as
         // the U+FFFD bytes EF BF BD. Saving pages also turns status to "read".
         exec_with(lib, "update documents set title = ?2, file_name = ?3, area = ?4, doc_type = ?5 where id = ?1",
                   {id, "Say \"hi\" \\ a/b", std::string("\b\t\n\f\r\x01\x1f\x7f"), "Caf\u00e9 \u2615",
                    std::string("x\xff"
                                "y")});
         ASSERT_TRUE(save_reading_pages(lib.store(), id, {"line\nnext \"q\""}, "text"));
       },
       "\"title\":\"Say \\\"hi\\\" \\\\ a/b\",\"fileName\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\"mime\":null,"
       "\"sizeBytes\":1,\"sha256\":\"" +
           sha +
           "\",\"area\":\"Caf\u00e9 \u2615\",\"docType\":\"x\xef\xbf\xbdy\",\"status\":\"read\","
           "\"addedAt\":\"2024-05-01T10:00:00Z\",\"textMethod\":\"text\",\"pageCount\":1,\"folder\":null,"
           "\"filing\":null,\"facts\":[],\"pages\":[[1,\"line\\nnext \\\"q\\\"\"]],\"pagesCut\":false}"},
      {"a folder row that is gone gives a null folder",
       [](Library& lib, const std::string& id) {
         // Turning foreign keys off lets folder_id point at a row that does not exist. Turning
         // them back on keeps later statements checked.
         exec_with(lib, "pragma foreign_keys = off", {});
         exec_with(lib, "update documents set folder_id = 'missing' where id = ?1", {id});
         exec_with(lib, "pragma foreign_keys = on", {});
       },
       "\"title\":\"T\",\"fileName\":\"f.pdf\",\"mime\":null,\"sizeBytes\":1,\"sha256\":\"" + sha +
           "\",\"area\":null,\"docType\":null,\"status\":\"new\",\"addedAt\":\"2024-05-01T10:00:00Z\","
           "\"textMethod\":null,\"pageCount\":null,\"folder\":null,\"filing\":null,\"facts\":[],\"pages\":[],"
           "\"pagesCut\":false}"},
  };
  // Each case gets a fresh library holding only row "d".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    add_row(lib, "d");
    c.setup(lib, "d");
    std::string first = record_of(lib, "d");
    EXPECT_EQ(first, head("d", c.middle));
    // Building the record a second time must give identical bytes.
    EXPECT_EQ(record_of(lib, "d"), first) << "an unchanged document gives the same bytes";
  }
}

TEST(Record, FailuresOfTheRowAndOfItsParts) {
  Library lib;
  add_row(lib, "d");
  // An id with no row gives the not-found text.
  EXPECT_EQ(build_document_record(lib.store(), "other").error(), "Document not found.");
  // SQLite stores 'x' as text in the page column. Reading the facts then fails with a type error
  // that names column 3, and the whole record fails with it.
  exec_with(lib, "insert into facts (id, document_id, label, value, page) values ('f', 'd', 'L', 'V', 'x')", {});
  EXPECT_EQ(build_document_record(lib.store(), "d").error(), "Invalid column type Text at index: 3, name: page");
  // When the document row itself cannot be read, the result is reported with the same text as a
  // missing row.
  exec_with(lib, "update documents set size_bytes = 'big' where id = 'd'", {});
  EXPECT_EQ(build_document_record(lib.store(), "d").error(), "Document not found.");
}

// Two documents alike in every length, one with pages and one without: the
// second's record is the first's written without pages, so its length is L.
TEST(Record, PagesFillTheBudgetAndTheFirstMisfitEndsTheList) {
  struct Case {
    const char* name;
    // With 0 the two pages fill the budget exactly; with 1 the second page is one byte past it.
    std::size_t second_page_extra;  // bytes added to the page that exactly fills the budget
    bool small_third_page;
    std::size_t pages_taken;
  };
  const Case cases[] = {
      {"costs sum to the budget exactly", 0, false, 2},
      {"one byte over: the page is cut, and a later small page with it", 1, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    add_row(lib, "a");
    add_row(lib, "b");
    // Row b copies the fields that saving pages sets on row a: status, text method and a page
    // count of the same digit length. b's record is therefore a's record written without pages.
    const std::size_t page_count = c.small_third_page ? 3 : 2;
    exec_with(lib, "update documents set status = 'read', text_method = 't', page_count = ?1 where id = 'b'",
              {std::to_string(page_count)});
    // `bare` is L, the record with no page entries. The budget left for pages is the page budget
    // minus L.
    const std::string bare = record_of(lib, "b");
    const std::size_t budget = kRecordPageBudget - bare.size();
    // Page 1 costs 400000 bytes; page 2 the rest, written mostly in escapes
    // (a line break costs 2 bytes), so the writer's lengths are what count.
    std::string page1(400000 - 18, 'a');
    // Both pages are counted as their text plus 18 bytes, so the page-2 text of `rest` written
    // bytes brings the total to the budget. Example: if rest is 11, there are 5 line breaks (10
    // written bytes) and 1 'z'; with extra 1 there are 12 written bytes, one over.
    const std::size_t rest = budget - 400000 - 18;
    std::string page2(rest / 2, '\n');
    page2 += std::string(rest % 2 + c.second_page_extra, 'z');
    std::vector<std::string> pages = {page1, page2};
    // The one-byte third page would fit after a cut page 2. It is expected to be dropped, because
    // the first page that does not fit ends the list.
    if (c.small_third_page) pages.push_back("c");
    ASSERT_TRUE(save_reading_pages(lib.store(), "a", pages, "t"));

    std::string record = record_of(lib, "a");
    const bool cut = c.pages_taken < pages.size();
    std::string expected_pages = "[1,\"" + page1 + "\"]";
    if (c.pages_taken == 2) {
      std::string escaped;
      // Only line breaks need escaping in page2; page1 and 'z' are written as they are.
      for (char ch : page2) escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
      expected_pages += ",[2,\"" + escaped + "\"]";
    }
    std::string expected = bare;
    expected.replace(expected.find("\"pages\":[]"), std::string("\"pages\":[]").size(),
                     "\"pages\":[" + expected_pages + "]");
    // 16 is the length of "pagesCut":false.
    if (cut) expected.replace(expected.find("\"pagesCut\":false"), 16, "\"pagesCut\":true");
    // The two ids and sha256s differ only in their characters.
    expected.replace(expected.find("\"id\":\"b\""), 8, "\"id\":\"a\"");
    expected.replace(expected.find(row_sha("b")), 64, row_sha("a"));
    // Sizes are compared first and equality is checked as a bool, so a failure does not print
    // megabyte strings.
    EXPECT_EQ(record.size(), expected.size());
    EXPECT_TRUE(record == expected);
  }
}

TEST(Record, NoPageFitsWhenTheFirstIsTooLargeOrTheFieldsFillTheCeiling) {
  Library lib;
  add_row(lib, "big-page");
  // A first page as large as the whole page budget cannot fit next to the fields. No page is
  // written, the small second page is not tried, and pagesCut is true.
  ASSERT_TRUE(save_reading_pages(lib.store(), "big-page", {std::string(kRecordPageBudget, 'x'), "small"}, "t"));
  std::string record = record_of(lib, "big-page");
  EXPECT_NE(record.find("\"pages\":[],\"pagesCut\":true}"), std::string::npos);

  add_row(lib, "big-title");
  // A title of the ceiling length fills the record on its own. The page is dropped, but the title
  // is kept whole.
  exec_with(lib, "update documents set title = ?1 where id = 'big-title'", {std::string(kRecordCeiling, 't')});
  ASSERT_TRUE(save_reading_pages(lib.store(), "big-title", {"a"}, "t"));
  record = record_of(lib, "big-title");
  EXPECT_NE(record.find("\"pages\":[],\"pagesCut\":true}"), std::string::npos);
  EXPECT_NE(record.find(std::string(kRecordCeiling, 't')), std::string::npos) << "fields are never cut";

  // Saving no pages gives empty pages with pagesCut false: nothing was left out.
  ASSERT_TRUE(save_reading_pages(lib.store(), "big-title", {}, "t"));
  EXPECT_NE(record_of(lib, "big-title").find("\"pages\":[],\"pagesCut\":false}"), std::string::npos);
}

}  // namespace
}  // namespace tessaly
