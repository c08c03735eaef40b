#pragma once
// One sync row per document (cloud_sync): whether it should be in the cloud
// (keep), what was last uploaded (the record's and the file's hashes, when)
// and the last upload failure. The row has no foreign key: a removed
// document's row stays until its cloud copy is deleted.
//
//   no row --plan or connect--> keep = new_documents (connect: 1)
//   keep 1, nothing uploaded --record_cloud_upload--> uploaded (mark "cloud")
//   any --record_cloud_failure--> error set (mark "failed" while kept)
//   any --set_cloud_keep(false)--> keep 0 (in the plan's remove list while uploaded)
//   any --record_cloud_removal--> nothing uploaded; a removed document's row goes
//
// None of these checks that an account or the document exists.
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

// Creates the row when missing; clears its error.
Status set_cloud_keep(Store& store, std::string_view id, bool keep);

// The hashes the plan gave and the time of the upload, error cleared; then
// the account's sync time, even when no row matched.
Status record_cloud_upload(Store& store, std::string_view id, std::string_view record_hash, std::string_view file_hash);

// The cloud copy is gone: a removed document's row is deleted, an existing
// document's row forgets its upload and error (keep stays).
Status record_cloud_removal(Store& store, std::string_view id);

Status record_cloud_failure(Store& store, std::string_view id, std::string_view error);

// Everything in the cloud was deleted: rows of removed documents go, the
// others forget every upload and error.
Status forget_cloud_uploads(Store& store);

struct CloudMark {
  std::string id;
  std::string state;  // "local", "failed", "cloud" or "pending"
};

template <>
struct RecordFields<CloudMark> {
  static constexpr std::string_view name = "CloudMark";
  static constexpr auto fields = std::tuple(field("id", &CloudMark::id), field("state", &CloudMark::state));
};

// One mark per document, none without an account.
Result<std::vector<CloudMark>> cloud_marks(Store& store);

}  // namespace tessaly
