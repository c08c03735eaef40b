// Files from the cloud: the checks in their order, what is stored, and the
// duplicate test.
#include <gtest/gtest.h>

#include "cloud/file_import.h"
#include "cloud/sync_plan.h"
#include "cloud/cloud_account.h"
#include "cloud_library.h"
#include "core/files.h"
#include "core/encoding.h"
#include "keys/digest.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

using testing::Library;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kPdf = "%PDF-1.4 a lease";

// Names travel as hex of their bytes; "a" becomes "61".
std::string hex_of(std::string_view text) { return to_hex(to_bytes(text)); }

// Seals with this library's file key, so a file sealed by another Library fails to open here.
Bytes sealed_file(Library& lib, const std::string& plain) {
  return *seal(lib.store().keys().file_key, to_bytes(plain));
}

// The id goes as is and the name as hex, the well-formed pair most cases start from.
RequestHeaders headers(const std::string& id, const std::string& name) {
  return {{"x-tessaly-id", id}, {"x-tessaly-name", hex_of(name)}};
}

// Folds the three outcomes into one text: the error message, "null" when nothing was stored, or
// "document " and the id.
std::string answer(Library& lib, const RequestHeaders& h, const Bytes* body) {
  auto doc = cloud_import(lib.store(), h, body);
  if (!doc) return doc.error();
  return *doc ? "document " + (*doc)->id : "null";
}

// Each case is built to fail at one check, which shows their order. With a null body and a bad
// name the answer is "Bad file name.", so the name is checked before the body. Id "x" fails on the
// seal, not as "Not a document id.", so the UUID check comes after the file is opened. 497
// characters plus ".pdf" makes 501, one over the limit.
TEST(Import, ChecksInOrder) {
  Library lib;
  Library other;
  const Bytes sealed = sealed_file(lib, kPdf);
  const Bytes foreign = sealed_file(other, kPdf);
  const Bytes plain = to_bytes(kPdf);
  struct Case {
    const char* name;
    RequestHeaders headers;
    const Bytes* body;
    std::string answer;
  };
  const Case cases[] = {
      {"no headers, no body", {}, nullptr, "Missing x-tessaly-id."},
      {"id not visible ASCII",
       {{"x-tessaly-id", "caf\u00e9"}, {"x-tessaly-name", "61"}},
       &sealed,
       "Missing x-tessaly-id."},
      {"id with a line break", {{"x-tessaly-id", "a\nb"}}, &sealed, "Missing x-tessaly-id."},
      {"no name", {{"x-tessaly-id", kId}}, &sealed, "Missing x-tessaly-name."},
      {"odd digits, body also wrong", {{"x-tessaly-id", "x"}, {"x-tessaly-name", "616"}}, nullptr, "Bad file name."},
      {"not a hex digit", {{"x-tessaly-id", kId}, {"x-tessaly-name", "6g"}}, &sealed, "Bad file name."},
      {"tab inside the hex", {{"x-tessaly-id", kId}, {"x-tessaly-name", "61\t62"}}, &sealed, "Bad file name."},
      {"not UTF-8", {{"x-tessaly-id", kId}, {"x-tessaly-name", "ff"}}, &sealed, "Bad file name."},
      {"a NUL", headers(kId, std::string("a\0b.pdf", 7)), &sealed, "Bad file name."},
      {"a control character", headers(kId, "a\x1f.pdf"), &sealed, "Bad file name."},
      {"DEL", headers(kId, "a\x7f.pdf"), &sealed, "Bad file name."},
      {"a name longer than a title may be", headers(kId, std::string(497, 'n') + ".pdf"), &sealed,
       "That file name is too long: it can have at most 500 characters."},
      {"a JSON body", headers(kId, "a.pdf"), nullptr, "Send the file as raw bytes."},
      {"sealed with another key", headers("x", "a.pdf"), &foreign,
       "This file is damaged or was changed outside Tessaly."},
      {"not sealed", headers("x", "a.pdf"), &plain, "The file wasn't locked."},
      {"not a UUID", headers("not-an-id", "a.pdf"), &sealed, "Not a document id."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(lib, c.headers, c.body), c.answer);
  }
  // None of the failures leaves a row or a stored file behind.
  EXPECT_EQ(lib.count("select count(*) from documents"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(lib.files()));
}

// The document keeps the id exactly as sent, whatever its UUID spelling.
TEST(Import, StoresTheSealedFileUnderTheIdAsSent) {
  struct Case {
    std::string id;
    std::string name;
    std::string stored_name;  // after the id
    std::string file_name;
    std::string title;
    std::string mime;
  };
  // The stored name is the id plus the lowercased extension. The file name drops folders, so
  // "scans/lease.pdf" becomes "lease.pdf". An empty name becomes "file" with no extension and
  // title "File". The title is the stem with its first letter raised, so "report" becomes
  // "Report". A ".txt" name gives text/plain.
  const Case cases[] = {
      {kId, "report.PDF", ".pdf", "report.PDF", "Report", "application/pdf"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "scans/lease.pdf", ".pdf", "lease.pdf", "Lease", "application/pdf"},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "", "", "file", "File", "application/pdf"},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "notes.", ".", "notes.", "Notes", "application/pdf"},
      {"0f8fad5bd9cb469fa16570867728950e", "\u00c9T\u00c9.Txt", ".txt", "\u00c9T\u00c9.Txt", "\u00c9T\u00c9",
       "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.name);
    Library lib;
    const Bytes sealed = sealed_file(lib, kPdf);
    auto doc = cloud_import(lib.store(), headers(c.id, c.name), &sealed);
    ASSERT_TRUE(doc) << doc.error();
    ASSERT_TRUE(*doc);
    EXPECT_EQ((*doc)->id, c.id);
    EXPECT_EQ((*doc)->file_name, c.file_name);
    EXPECT_EQ((*doc)->title, c.title);
    EXPECT_EQ((*doc)->mime, c.mime);
    EXPECT_EQ((*doc)->size_bytes, static_cast<std::int64_t>(kPdf.size()));
    EXPECT_EQ((*doc)->status, "new");
    const auto stored = lib.files() / (c.id + c.stored_name);
    EXPECT_EQ(lib.scalar("select stored_path from documents"), stored.string());
    // The stored bytes are the sealed body as received, not its opened content.
    EXPECT_EQ(*read_file(stored), sealed) << "kept sealed, as it came";
    // The sync row hashes the opened content, has no record hash yet and is marked uploaded, so
    // the file itself need not be sent again.
    EXPECT_EQ(lib.scalar("select keep || '|' || file_hash || '|' || ifnull(record_hash, '-') || '|' || "
                         "(uploaded_at is not null) from cloud_sync where document_id = '" +
                         c.id + "'"),
              "1|" + sha256_hex(to_bytes(kPdf)) + "|-|1");
    // No ".partial" file is left once the write completes.
    EXPECT_FALSE(path_exists(stored.string() + ".partial"));
  }
}

TEST(Import, TheLibraryAlreadyHoldingTheFileOrTheIdAnswersNull) {
  Library lib;
  const Bytes sealed = sealed_file(lib, kPdf);
  ASSERT_EQ(answer(lib, headers(kId, "a.pdf"), &sealed), std::string("document ") + kId);
  const Bytes other_file = sealed_file(lib, "%PDF-1.4 another");
  // Every spelling names the same UUID, so each is taken as the document already held and answers
  // null, even with different content.
  for (const std::string id :
       {std::string(kId), std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"),
        std::string("0f8fad5bd9cb469fa16570867728950e"), std::string("{0F8FAD5B-D9CB-469F-A165-70867728950E}"),
        std::string("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answer(lib, headers(id, "b.pdf"), &other_file), "null");
  }
  // The same content under a new id is also a duplicate, found by the file, and stores nothing.
  EXPECT_EQ(answer(lib, headers("11111111-2222-4333-8444-555555555555", "c.pdf"), &sealed), "null")
      << "the same file under another id";
  EXPECT_EQ(lib.count("select count(*) from documents"), 1);
  // Only the first import left a file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(lib.files()), {}), 1);
}

// A trigger makes each insert fail after the file has been written.
TEST(Import, FailuresAfterTheFileIsWritten) {
  Library lib;
  const Bytes sealed = sealed_file(lib, kPdf);
  lib.exec("create trigger refuse_doc before insert on documents begin select raise(abort, 'no documents'); end");
  EXPECT_EQ(answer(lib, headers(kId, "a.pdf"), &sealed), "no documents");
  // When the document row fails, the file just written is removed.
  EXPECT_TRUE(std::filesystem::is_empty(lib.files())) << "the stored file is removed again";

  lib.exec("drop trigger refuse_doc");
  lib.exec("create trigger refuse_sync before insert on cloud_sync begin select raise(abort, 'no sync'); end");
  // A failing cloud_sync insert still answers with its error, but the document row is not undone.
  EXPECT_EQ(answer(lib, headers(kId, "a.pdf"), &sealed), "no sync");
  EXPECT_EQ(lib.count("select count(*) from documents"), 1) << "the document and its file stay";
  EXPECT_TRUE(path_exists((lib.files() / (std::string(kId) + ".pdf")).string()));
}

// After import, the file counts as already uploaded, so the plan's one upload carries no file.
TEST(Import, TheNextPlanSendsOnlyTheRecord) {
  Library lib;
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  const Bytes sealed = sealed_file(lib, kPdf);
  ASSERT_EQ(answer(lib, headers(kId, "a.pdf"), &sealed), std::string("document ") + kId);
  auto plan = build_sync_plan(lib.store());
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->upload.size(), 1u);
  EXPECT_FALSE(plan->upload[0].file);
}

}  // namespace
}  // namespace tessaly
