#pragma once
// Joining a cloud library: this computer's library takes the keys of the
// cloud library whose recovery key the user gives. Every stored file is
// re-sealed and the database re-encrypted beside the originals, behind a
// backup of the whole library folder and a join journal (store/join_journal.h
// draws the steps and what a crash after each leaves), then the new master
// key is saved, the staged files are renamed in and the application restarts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "secrets/credential_store.h"
#include "store/join_journal.h"
#include "store/store.h"

namespace tessaly {

struct JoinRequest {
  std::string code;  // the cloud library's recovery key
  Bytes check;       // its library check blob
  std::string uid;   // the cloud account
  std::optional<std::string> email;
};

// Where tests reach into a join; the application leaves both empty.
struct JoinSeams {
  // Seconds since 1970 for the backup folder's name; the system clock when empty.
  std::function<std::int64_t()> now_seconds;
  JoinStepSeam after_step;
};

inline constexpr std::string_view kJoinWrongKeyText =
    "That recovery key doesn't open your cloud library. Check each group of four and try again.";

// Returns only on failure, with the error text. On success it calls restart
// while it still holds the Store's lock, with the Store's connection closed:
// restart replaces the process and must not return. The lock is taken once
// the key has proved itself, so every other command waits until the process
// is replaced or the join has failed. The account is recorded in the
// re-keyed database only: a join that fails or goes back leaves the
// account as it was before.
//
// Errors, in the order the steps run: the recovery key's parse error;
// kJoinWrongKeyText; the account's database error; "No library folder.";
// the checkpoint's database error; "Couldn't make a backup first: {}"; the
// documents table's database error; "{} Your library is unchanged." (a
// stored path outside the files folder, a file that cannot be read or does
// not read back the same, the database copy, the journal, a key save); and
// once the new key is saved "{}. A copy from before is in {}.".
Status join_cloud_library(Store& store, CredentialStore& credentials, const JoinRequest& request,
                          const std::function<void()>& restart, const JoinSeams& seams = {});

}  // namespace tessaly
