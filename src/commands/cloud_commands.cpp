// The cloud commands: the account, the sync plan and per-document sync
// state, sealed records and files for upload, edits from the cloud and files
// imported from it. The front end does all traffic with the cloud; these
// bodies keep the bookkeeping. Each decodes nothing itself and runs one
// operation of the cloud module. The texts the bookkeeping keeps are bounded
// (core/text_bounds.h).
#include <nlohmann/json.hpp>

#include "cloud/apply_edit.h"
#include "cloud/cloud_account.h"
#include "cloud/cloud_record.h"
#include "cloud/file_import.h"
#include "cloud/sync_plan.h"
#include "cloud/sync_state.h"
#include "commands/command_groups.h"
#include "core/json_encode.h"
#include "keys/library_keys.h"

namespace tessaly {

namespace {

using Json = nlohmann::ordered_json;

// Shared by every sync-state command that takes a document id. Its sentence names the value in the
// refusal.
constexpr Bound kDocumentId{bound::kId, "A document id"};

void register_account(CommandTable& table) {
  table.add("cloud_account", needs::store, no_args, [](Store& store) { return read_cloud_account(store); });
  // Both texts carry bounds, so the command has a known longest text and the call parser can cut
  // an oversized literal. A missing or null email arrives as nullopt.
  table.add("cloud_connect", needs::store,
            args(arg::text("uid", Bound{bound::kId, "The account's id"}),
                 arg::optional_text("email", Bound{bound::kEmail, "The account's e-mail address"})),
            [](Store& store, std::string uid, std::optional<std::string> email) {
              return set_cloud_account(store, uid, email);
            });
  table.add("cloud_disconnect", needs::store, no_args, [](Store& store) { return forget_cloud_account(store); });
}

void register_sync_state(CommandTable& table) {
  // keep is a required flag, so a missing or null keep is refused rather than taken as false.
  table.add("cloud_keep", needs::store, args(arg::text("id", kDocumentId), arg::flag("keep")),
            [](Store& store, std::string id, bool keep) { return set_cloud_keep(store, id, keep); });
  // All three texts are bounded, which gives this command a finite longest_text.
  table.add("cloud_uploaded", needs::store,
            args(arg::text("id", kDocumentId), arg::text("recordHash", Bound{bound::kId, "A record's hash"}),
                 arg::text("fileHash", Bound{bound::kId, "A file's hash"})),
            [](Store& store, std::string id, std::string record_hash, std::string file_hash) {
              return record_cloud_upload(store, id, record_hash, file_hash);
            });
  table.add("cloud_removed", needs::store, args(arg::text("id", kDocumentId)),
            [](Store& store, std::string id) { return record_cloud_removal(store, id); });
  table.add("cloud_failed", needs::store,
            args(arg::text("id", kDocumentId), arg::text("error", Bound{bound::kSyncError, "An upload's error"})),
            [](Store& store, std::string id, std::string error) { return record_cloud_failure(store, id, error); });
  table.add("cloud_forget_uploads", needs::store, no_args, [](Store& store) { return forget_cloud_uploads(store); });
  table.add("cloud_marks", needs::store, no_args, [](Store& store) { return cloud_marks(store); });
}

void register_uploads(CommandTable& table) {
  table.add("cloud_plan", needs::store, no_args, [](Store& store) { return build_sync_plan(store); });
  // The id carries no bound, so longest_text is kNoBound and long literals in this call are never
  // cut. A failed build is answered before sealing. The sealed bytes go back raw, since the body
  // answers Result<Bytes>.
  table.add("cloud_record", needs::store, args(arg::text("id")), [](Store& store, std::string id) -> Result<Bytes> {
    auto record = build_document_record(store, id);
    if (!record) return fail(record.error());
    return seal(store.keys().record_key, {reinterpret_cast<const std::uint8_t*>(record->data()), record->size()});
  });
  table.add("cloud_file", needs::store, args(arg::text("id")),
            [](Store& store, std::string id) { return file_for_upload(store, id); });
}

void register_downloads(CommandTable& table) {
  // The sealed edit arrives as a JSON array of integers 0 to 255. The outcome text is delivered
  // unchanged and described to the page as unknown.
  table.add("cloud_apply", needs::store, args(arg::bytes("sealed")),
            [](Store& store, Bytes sealed) -> Result<JsonText> {
              auto outcome = apply_cloud_edit(store, sealed);
              if (!outcome) return fail(outcome.error());
              return JsonText{apply_outcome_text(*outcome)};
            });
  // With the whole call taken, the body may be JSON rather than bytes. In that case get_if gives
  // cloud_import a null pointer.
  table.add("cloud_import", needs::store, args(arg::whole_call()),
            [](Store& store, Call call) { return cloud_import(store, call.headers, std::get_if<Bytes>(&call.body)); });
}

}  // namespace

// add throws std::logic_error on a name already in the table. Every name registered here and in
// the helpers below must therefore be distinct from every other group's.
void register_cloud_commands(CommandTable& table) {
  table.add("cloud_set_new_documents", needs::store, args(arg::flag("on")),
            [](Store& store, bool on) -> Status { return set_new_documents_synced(store, on); });

  // The order of these calls does not matter for lookup, because entries are kept in a map keyed
  // by name.
  register_account(table);
  register_sync_state(table);
  register_uploads(table);
  register_downloads(table);
}

}  // namespace tessaly
