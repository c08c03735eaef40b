#pragma once
// The cloud account this computer syncs to: at most one row (id 1), and the
// uid the sync rows belong to, kept in cloud_last_uid after disconnecting so
// that connecting another account starts the sync rows over.
#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

struct CloudAccount {
  std::string uid;
  std::optional<std::string> email;
  bool new_documents = true;  // the keep value the plan gives documents without a sync row
  std::optional<std::string> synced_at;
};

template <>
struct RecordFields<CloudAccount> {
  static constexpr std::string_view name = "CloudAccount";
  static constexpr auto fields =
      std::tuple(field("uid", &CloudAccount::uid), field("email", &CloudAccount::email),
                 field("newDocuments", &CloudAccount::new_documents), field("syncedAt", &CloudAccount::synced_at));
};

// None when no account is connected.
Result<std::optional<CloudAccount>> read_cloud_account(Store& store);

// Makes uid the account of the database conn is open on: the sync rows are
// cleared when the earlier uid (the account's, else the last one) differs;
// the account row is written anew (new documents kept, never synced); every
// document without a sync row is marked kept. The caller holds the
// transaction, so nothing stays after a failure. Connecting and joining a
// library both record their account through this, and nothing else.
Status replace_cloud_account(Connection& conn, std::string_view uid, const std::optional<std::string>& email);

// replace_cloud_account on the library's connection, in one transaction.
Status set_cloud_account(Store& store, std::string_view uid, const std::optional<std::string>& email);

// Deletes the account row; the last uid and the sync rows stay.
Status forget_cloud_account(Store& store);

// Whether documents added from now on are synced too.
Status set_new_documents_synced(Store& store, bool on);

}  // namespace tessaly
