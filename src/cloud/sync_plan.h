#pragma once
// What a sync pass must do: the kept documents whose record or file differs
// from what was last uploaded, and the cloud copies to delete; and the
// stored file handed out for an upload.
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/json_record.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

struct PlanItem {
  std::string id;
  std::string title;
  std::string record_hash;  // SHA-256 of the record's JSON text, lower-case hex
  std::string file_hash;    // the document's sha256
  bool file = false;        // the file itself must go up, not only the record
};

template <>
struct RecordFields<PlanItem> {
  static constexpr std::string_view name = "PlanItem";
  static constexpr auto fields = std::tuple(field("id", &PlanItem::id), field("title", &PlanItem::title),
                                            field("recordHash", &PlanItem::record_hash),
                                            field("fileHash", &PlanItem::file_hash), field("file", &PlanItem::file));
};

struct SyncPlan {
  std::vector<PlanItem> upload;     // in the order documents were added
  std::vector<std::string> remove;  // ids of cloud copies to delete
};

template <>
struct RecordFields<SyncPlan> {
  static constexpr std::string_view name = "SyncPlan";
  static constexpr auto fields = std::tuple(field("upload", &SyncPlan::upload), field("remove", &SyncPlan::remove));
};

inline constexpr std::string_view kNotConnected = "This Mac isn't connected to Tessaly Cloud.";

// Gives documents new since the last plan their sync row (keep follows the
// account's new-documents setting), then builds the record of every kept
// document. The lock is taken for the rows, for each record, and for the
// remove list, never across them: the plan is not a snapshot, and a record
// that can no longer be built ends the plan with its text.
Result<SyncPlan> build_sync_plan(Store& store);

// The stored file as a sealed item: as it is when it already is one, else
// sealed with the file key (the stored file itself is left as it is). The
// file is read and sealed without the lock.
Result<Bytes> file_for_upload(Store& store, std::string_view id);

}  // namespace tessaly
