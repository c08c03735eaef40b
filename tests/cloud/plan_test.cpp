// The account, the sync rows, the plan and the marks.
#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "cloud/cloud_account.h"
#include "cloud/cloud_record.h"
#include "cloud/sync_plan.h"
#include "cloud/sync_state.h"
#include "core/json_encode.h"
#include "cloud_library.h"
#include "commands/command_groups.h"
#include "core/text_bounds.h"
#include "support/command_call.h"
#include "support/immediate_app.h"
#include "core/files.h"
#include "keys/digest.h"
#include "keys/library_keys.h"

namespace tessaly {
namespace {

using testing::add_row;
using testing::exec_with;
using testing::Library;
using testing::row_sha;

// The plan's record hash for a document: sha256 of the record built for upload; if the build
// fails, the expectation fails and an empty text is hashed.
std::string record_hash(Library& lib, const std::string& id) {
  auto record = build_document_record(lib.store(), id);
  EXPECT_TRUE(record);
  return sha256_hex(to_bytes(record.value_or("")));
}

// A failed read fails the expectation and gives an empty map.
std::map<std::string, std::string> marks_by_id(Library& lib) {
  auto marks = cloud_marks(lib.store());
  EXPECT_TRUE(marks) << marks.error();
  std::map<std::string, std::string> out;
  for (const auto& m : marks.value_or(std::vector<CloudMark>{})) out[m.id] = m.state;
  return out;
}

// Reconnecting as u1 keeps d1's row as set, not kept with error "e", while u2 resets it to kept
// with no error; after a disconnect the last uid decides, and an account row wins over
// cloud_last_uid. d2, added after the first connect, is kept in every case.
TEST(Account, ConnectingStartsOverOnlyForAnotherAccount) {
  struct Case {
    const char* name;
    const char* setup;  // SQL run after a first connect as "u1" with one sync row
    const char* uid;
    bool rows_kept;
  };
  const Case cases[] = {
      {"same uid as the account", "", "u1", true},
      {"another uid than the account", "", "u2", false},
      {"disconnected, same uid as the last one", "delete from cloud_account", "u1", true},
      {"disconnected, another uid than the last one", "delete from cloud_account", "u2", false},
      {"account row wins over an older last uid", "update cloud_last_uid set value = 'u0'", "u1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    add_row(lib, "d1");
    // The first connect as u1 is followed by marks a start-over would undo: d1 not kept and failed
    // with "e".
    ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
    ASSERT_TRUE(set_cloud_keep(lib.store(), "d1", false));
    ASSERT_TRUE(record_cloud_failure(lib.store(), "d1", "e"));
    add_row(lib, "d2");  // no sync row yet
    lib.exec(c.setup);
    ASSERT_TRUE(set_cloud_account(lib.store(), c.uid, "a@b.c"));
    EXPECT_EQ(lib.scalar("select keep from cloud_sync where document_id = 'd1'"), c.rows_kept ? "0" : "1");
    EXPECT_EQ(lib.scalar("select error from cloud_sync where document_id = 'd1'"), c.rows_kept ? "e" : "<null>");
    EXPECT_EQ(lib.scalar("select keep from cloud_sync where document_id = 'd2'"), "1");
    // group_concat would show any second value, so cloud_last_uid holds only the uid just
    // connected.
    EXPECT_EQ(lib.scalar("select group_concat(value) from cloud_last_uid"), c.uid);
  }
}

TEST(Account, EveryConnectWritesTheAccountAnew) {
  Library lib;
  add_row(lib, "d1");
  // With no account the read gives a null JSON value.
  EXPECT_EQ(encode_json(*read_cloud_account(lib.store())).dump(), "null");
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", "a@b.c"));
  EXPECT_EQ(lib.scalar("select keep from cloud_sync where document_id = 'd1'"), "1") << "first connect keeps all";
  lib.exec("update cloud_account set new_documents = 0, synced_at = '2024-01-01T00:00:00Z'");
  EXPECT_EQ(encode_json(*read_cloud_account(lib.store())).dump(),
            R"({"uid":"u1","email":"a@b.c","newDocuments":false,"syncedAt":"2024-01-01T00:00:00Z"})");
  // Connecting again as u1 without an email rewrites the whole row: email null, newDocuments back
  // to true, syncedAt cleared.
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  EXPECT_EQ(encode_json(*read_cloud_account(lib.store())).dump(),
            R"({"uid":"u1","email":null,"newDocuments":true,"syncedAt":null})");
  // Forgetting the account removes its row but keeps the last uid and the sync rows.
  ASSERT_TRUE(forget_cloud_account(lib.store()));
  EXPECT_FALSE(*read_cloud_account(lib.store()));
  EXPECT_EQ(lib.scalar("select value from cloud_last_uid"), "u1");
  EXPECT_EQ(lib.count("select count(*) from cloud_sync"), 1);
}

TEST(Account, AFailedConnectLeavesNothingBehind) {
  Library lib;
  add_row(lib, "d1");
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  ASSERT_TRUE(set_cloud_keep(lib.store(), "d1", false));
  // The trigger aborts the insert into cloud_last_uid, and the whole connect as u2 rolls back:
  // account, last uid and keep stay as they were.
  lib.exec("create trigger refuse before insert on cloud_last_uid begin select raise(abort, 'refused'); end");
  EXPECT_EQ(set_cloud_account(lib.store(), "u2", std::nullopt).error(), "refused");
  EXPECT_EQ(lib.scalar("select uid from cloud_account"), "u1");
  EXPECT_EQ(lib.scalar("select value from cloud_last_uid"), "u1");
  EXPECT_EQ(lib.scalar("select keep from cloud_sync"), "0");
}

// Each case is one document in one state of its sync row; one plan and one
// set of marks answer for all of them.
TEST(Plan, EachRowStateGivesItsItemAndMark) {
  struct Case {
    const char* id;
    const char* row;   // the sync row's values after "keep, record_hash, file_hash, uploaded_at, error", or none
    bool removed;      // the document itself is gone
    const char* item;  // "file", "record", or "" for no upload item
    bool in_remove;
    const char* mark;  // "" when the marks do not list it
  };
  // $R stands for the document's current record hash, $F for its sha256.
  const Case cases[] = {
      {"no-row", nullptr, false, "file", false, "pending"},
      {"kept-nothing-uploaded", "1, null, null, null, null", false, "file", false, "pending"},
      {"kept-up-to-date", "1, '$R', '$F', 'T', null", false, "", false, "cloud"},
      {"kept-file-only", "1, null, '$F', 'T', null", false, "record", false, "cloud"},
      {"kept-record-changed", "1, 'stale', '$F', 'T', null", false, "record", false, "cloud"},
      {"kept-file-hash-missing", "1, '$R', null, 'T', null", false, "file", false, "pending"},
      {"kept-file-changed", "1, '$R', 'other', 'T', null", false, "file", false, "pending"},
      {"kept-failed", "1, null, null, null, 'offline'", false, "file", false, "failed"},
      {"kept-failed-after-upload", "1, '$R', '$F', 'T', 'offline'", false, "", false, "failed"},
      {"dropped-uploaded", "0, '$R', '$F', 'T', null", false, "", true, "local"},
      {"dropped-failed", "0, null, null, null, 'offline'", false, "", false, "local"},
      {"dropped-nothing-uploaded", "0, null, null, null, null", false, "", false, "local"},
      {"removed-uploaded", "1, 'x', 'y', 'T', null", true, "", true, ""},
      {"removed-nothing-uploaded", "1, null, null, null, null", true, "", false, ""},
  };
  Library lib;
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  // Each document is added a minute after the one before, 10:10, 10:11 and on, which sets the
  // order upload items must come in.
  int minute = 10;
  for (const auto& c : cases) {
    const std::string id = c.id;
    add_row(lib, id, "2024-05-01T10:" + std::to_string(minute++) + ":00Z");
    if (c.row) {
      std::string values = c.row;
      // Both tokens are two characters long, so each is replaced by its value until none is left.
      for (auto [token, value] : {std::pair{"$R", record_hash(lib, id)}, std::pair{"$F", row_sha(id)}}) {
        for (auto at = values.find(token); at != std::string::npos; at = values.find(token))
          values.replace(at, 2, value);
      }
      // insert or replace, since add_row under a connected account may already have made a row;
      // no-row's is deleted after the loop.
      lib.exec(
          "insert or replace into cloud_sync (document_id, keep, record_hash, file_hash, uploaded_at, error) "
          "values ('" +
          id + "', " + values + ")");
    }
    // The document is deleted after its row is written, so the row outlives it.
    if (c.removed) lib.exec("delete from documents where id = '" + id + "'");
  }
  lib.exec("delete from cloud_sync where document_id = 'no-row'");

  // Marks are read before the plan too: a document with no sync row is pending.
  auto marks = marks_by_id(lib);
  EXPECT_EQ(marks["no-row"], "pending") << "a document without a sync row";
  // Marks are read again after the plan, which gives no-row a kept row.
  auto plan = build_sync_plan(lib.store());
  ASSERT_TRUE(plan) << plan.error();
  marks = marks_by_id(lib);

  std::vector<std::string> expected_upload;
  std::vector<std::string> expected_remove;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (*c.item) expected_upload.push_back(c.id);
    if (c.in_remove) expected_remove.push_back(c.id);
    if (*c.mark)
      EXPECT_EQ(marks[c.id], c.mark);
    else
      EXPECT_FALSE(marks.contains(c.id));
  }
  std::vector<std::string> upload_ids;
  for (const auto& item : plan->upload) {
    SCOPED_TRACE(item.id);
    upload_ids.push_back(item.id);
    // Every upload item must match a case, since a plan listing an unknown id would find none.
    const auto& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return k.id == item.id; });
    EXPECT_EQ(item.file, std::string(c.item) == "file");
    EXPECT_EQ(item.title, "T");
    EXPECT_EQ(item.record_hash, record_hash(lib, item.id));
    EXPECT_EQ(item.file_hash, row_sha(item.id));
  }
  EXPECT_EQ(upload_ids, expected_upload) << "in the order documents were added";
  // The plan's remove order isn't part of the contract, so both lists are sorted before comparing.
  std::sort(plan->remove.begin(), plan->remove.end());
  std::sort(expected_remove.begin(), expected_remove.end());
  EXPECT_EQ(plan->remove, expected_remove);
  EXPECT_EQ(lib.scalar("select keep from cloud_sync where document_id = 'no-row'"), "1");
}

// The window reads these keys; their names and order are its contract.
TEST(Plan, ThePlanAndTheMarksKeepTheShapeTheWindowReads) {
  const SyncPlan plan{{PlanItem{"d1", "Tax", "r1", "f1", true}, PlanItem{"d2", "Rent", "r2", "f2", false}}, {"d3"}};
  EXPECT_EQ(encode_json(plan).dump(),
            R"({"upload":[{"id":"d1","title":"Tax","recordHash":"r1","fileHash":"f1","file":true},)"
            R"({"id":"d2","title":"Rent","recordHash":"r2","fileHash":"f2","file":false}],"remove":["d3"]})");
  EXPECT_EQ(encode_json(SyncPlan{}).dump(), R"({"upload":[],"remove":[]})");
  EXPECT_EQ(encode_json(std::vector<CloudMark>{{"d1", "cloud"}, {"d2", "failed"}}).dump(),
            R"([{"id":"d1","state":"cloud"},{"id":"d2","state":"failed"}])");
}

TEST(Plan, NewDocumentsFollowTheSettingAndAnUnbuildableRecordEndsThePlan) {
  Library lib;
  // Without an account the plan is refused, and the marks list nothing.
  EXPECT_EQ(build_sync_plan(lib.store()).error(), "This Mac isn't connected to Tessaly Cloud.");
  EXPECT_TRUE(marks_by_id(lib).empty()) << "no marks without an account";
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  // With new_documents 0, a document added after connecting gets no upload item and is marked
  // local.
  lib.exec("update cloud_account set new_documents = 0");
  add_row(lib, "later");
  ASSERT_TRUE(build_sync_plan(lib.store())->upload.empty());
  EXPECT_EQ(marks_by_id(lib)["later"], "local");

  lib.exec("update cloud_account set new_documents = 1");
  add_row(lib, "broken");
  // A text size makes this document's record unbuildable, which fails the whole plan, yet the row
  // made for it stays kept.
  lib.exec("update documents set size_bytes = 'big' where id = 'broken'");
  EXPECT_EQ(build_sync_plan(lib.store()).error(), "Document not found.");
  EXPECT_EQ(lib.scalar("select keep from cloud_sync where document_id = 'broken'"), "1") << "new rows stay";
}

TEST(SyncState, EachCommandChangesOnlyWhatItNames) {
  Library lib;
  add_row(lib, "d");
  add_row(lib, "gone");
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  auto row = [&](const std::string& id) {
    return lib.scalar(
        "select keep || '|' || ifnull(record_hash, '-') || '|' || ifnull(file_hash, '-') || '|' || "
        "ifnull(uploaded_at, '-') || '|' || ifnull(error, '-') from cloud_sync where document_id = '" +
        id + "'");
  };
  ASSERT_TRUE(record_cloud_failure(lib.store(), "d", "offline"));
  EXPECT_EQ(row("d"), "1|-|-|-|offline");
  // An upload sets both hashes and a time starting with "20", clears the error and stamps the
  // account's synced_at.
  ASSERT_TRUE(record_cloud_upload(lib.store(), "d", "r", "f"));
  EXPECT_TRUE(row("d").starts_with("1|r|f|20")) << row("d");
  EXPECT_TRUE(row("d").ends_with("|-"));
  EXPECT_NE(lib.scalar("select synced_at from cloud_account"), "<null>");
  ASSERT_TRUE(record_cloud_failure(lib.store(), "d", "offline"));
  ASSERT_TRUE(set_cloud_keep(lib.store(), "d", false));
  EXPECT_TRUE(row("d").starts_with("0|r|f|20") && row("d").ends_with("|-")) << "keep clears the error";
  // Keeping an id with no document still makes a fresh row.
  ASSERT_TRUE(set_cloud_keep(lib.store(), "new", true));
  EXPECT_EQ(row("new"), "1|-|-|-|-");

  // Removing from the cloud clears the hashes and time; the row of a document still here stays
  // with keep 0, that of a deleted one goes.
  ASSERT_TRUE(record_cloud_removal(lib.store(), "d"));
  EXPECT_EQ(row("d"), "0|-|-|-|-") << "a document still here keeps its row";
  ASSERT_TRUE(record_cloud_upload(lib.store(), "gone", "r", "f"));
  lib.exec("delete from documents where id = 'gone'");
  ASSERT_TRUE(record_cloud_removal(lib.store(), "gone"));
  EXPECT_EQ(row("gone"), "<none>");

  ASSERT_TRUE(record_cloud_upload(lib.store(), "d", "r", "f"));
  ASSERT_TRUE(record_cloud_failure(lib.store(), "d", "x"));
  // forget_cloud_uploads clears hashes, time and error, leaves keep 0 on documents still here and
  // drops rows of those that are gone.
  ASSERT_TRUE(forget_cloud_uploads(lib.store()));
  EXPECT_EQ(row("d"), "0|-|-|-|-");
  EXPECT_EQ(row("new"), "<none>") << "rows of documents that are gone go";
}

TEST(SyncState, TheSecondStatementWaitsForTheFirst) {
  Library lib;
  add_row(lib, "d");
  ASSERT_TRUE(set_cloud_account(lib.store(), "u1", std::nullopt));
  // With updates to cloud_sync refused, the upload's first statement fails and synced_at stays
  // null, since the second one runs only after the first.
  lib.exec("create trigger refuse before update on cloud_sync begin select raise(abort, 'refused'); end");
  EXPECT_EQ(record_cloud_upload(lib.store(), "d", "r", "f").error(), "refused");
  EXPECT_EQ(lib.scalar("select synced_at from cloud_account"), "<null>");
  lib.exec("drop trigger refuse");
  // An id with no row updates nothing, yet synced_at is still stamped.
  ASSERT_TRUE(record_cloud_upload(lib.store(), "missing", "r", "f")) << "no row is not an error";
  EXPECT_NE(lib.scalar("select synced_at from cloud_account"), "<null>");
}

TEST(UploadFile, SealedFilesGoAsTheyAreAndPlainOnesAreSealed) {
  Library lib;
  auto doc = lib.import("lease.pdf", "%PDF-1.4 lease");
  const std::string stored = lib.scalar("select stored_path from documents where id = '" + doc.id + "'");
  auto on_disk = read_file(stored);
  ASSERT_TRUE(on_disk);
  // An imported file is already sealed, so its stored bytes go up unchanged.
  EXPECT_EQ(*file_for_upload(lib.store(), doc.id), *on_disk);

  // The stored file is made plain with the recorded content; each upload seals it afresh, so two
  // uploads differ and either opens with the file key.
  ASSERT_TRUE(write_file_durably(stored, to_bytes("%PDF-1.4 lease")));
  auto first = file_for_upload(lib.store(), doc.id);
  auto second = file_for_upload(lib.store(), doc.id);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(to_text(*open_sealed(lib.store().keys().file_key, *first)), "%PDF-1.4 lease");
  EXPECT_EQ(to_text(*read_file(stored)), "%PDF-1.4 lease") << "the stored file stays as it is";

  // Content other than the recorded one never goes up, sealed or plain.
  ASSERT_TRUE(write_file_durably(stored, to_bytes("plain, changed outside")));
  EXPECT_EQ(file_for_upload(lib.store(), doc.id).error(), "This file is damaged or was changed outside Tessaly.");
  ASSERT_TRUE(write_file_durably(stored, *seal(lib.store().keys().file_key, to_bytes("sealed, but other"))));
  EXPECT_EQ(file_for_upload(lib.store(), doc.id).error(), "This file is damaged or was changed outside Tessaly.");

  EXPECT_EQ(file_for_upload(lib.store(), "nobody").error(), "Document not found.");
  std::filesystem::remove(stored);
  // A missing stored file gives the system's error text.
  EXPECT_EQ(file_for_upload(lib.store(), doc.id).error(), "No such file or directory");
}

// What the sync pass reports of a failed upload is kept, so it is bounded.
TEST(SyncState, AnUploadsErrorPastItsBoundIsRefused) {
  Library lib;
  CommandTable table;
  register_cloud_commands(table);
  testing::ImmediateApp app;
  // The empty deleter leaves the store owned by lib; the app only borrows it.
  app.store = std::shared_ptr<Store>(&lib.store(), [](Store*) {});
  ASSERT_TRUE(set_cloud_keep(lib.store(), "d", true));
  auto failed = [&](std::size_t length) {
    return testing::call_command(table, app, "cloud_failed",
                                 nlohmann::json{{"id", "d"}, {"error", std::string(length, 'e')}}.dump());
  };
  // One character past the bound is refused with an "err:" text and no error is recorded; at the
  // bound the command answers "ok:null".
  EXPECT_EQ(failed(bound::kSyncError + 1),
            fmt::format("err:An upload's error is too long: it can have at most {} characters.", bound::kSyncError));
  EXPECT_EQ(lib.scalar("select error is null from cloud_sync where document_id = 'd'"), "1");
  EXPECT_EQ(failed(bound::kSyncError), "ok:null");
}

}  // namespace
}  // namespace tessaly
