#pragma once
// Applying one sealed edit from the cloud through the document store's own
// operations, at most once per one-time number.
//
// The number is recorded (cloud_edits_seen) before the edit is decoded or
// applied, so a copy sent again is refused even when the first call was
// skipped or its store operation failed, with one exception: an Import edit
// whose file has not come in yet answers "import" again (see
// cloud/pending_imports.h). No transaction spans an edit; each store
// operation takes the lock for itself, and the lock is held here only to
// record the number, to keep or read an Import's pending entry and to look
// a folder up.
#include <span>
#include <string>
#include <string_view>

#include "cloud/apply_outcome.h"
#include "cloud/cloud_edit.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

inline constexpr std::string_view kAppliedAlready = "This change was applied already.";

// Fails (and the front end keeps the edit) only when the bytes do not open
// with the record key, when the number or an Import edit's pending entry
// cannot be recorded or read, or when a folder look-up fails in the
// database; every other fault is an outcome "skipped".
Result<ApplyOutcome> apply_cloud_edit(Store& store, std::span<const std::uint8_t> sealed);

// Pages, then the filing (without a suggestion), then the folder; the first
// failure ends it and what the steps before saved stays.
Status apply_reading_edit(Store& store, const edit::Reading& reading);

}  // namespace tessaly
