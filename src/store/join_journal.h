#pragma once
// The join journal: what a join with a cloud library has staged, kept in the
// library folder so that a crash at any step of the join leaves a library the
// next start can finish with one key.
//
// The join's steps, and what a start that finds the journal makes of a crash
// after each of them:
//
//   backup copied and synced          no journal yet: nothing to finish
//   journal written ("staging")       back: staged files and database removed
//   files and database staged, synced back
//   journal marked "complete"         back
//   old key kept (kBeforeJoinAccount) back
//   new key saved (kMasterKeyAccount) forward: the staged files still there
//                                     renamed in, then -wal and -shm removed
//                                     and the staged database renamed in
//   renames done                      forward (nothing left to rename)
//
// Forward or back is decided by the key store alone: forward exactly when the
// journal is complete and the library key item holds the new key. Going back
// puts the old key into the library key item again (from kBeforeJoinAccount)
// when it holds another. The journal is removed last, after the files; the
// before-join item once the library opens with the key its item holds. The
// journal's text form is in store/join_journal_format.h.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "keys/library_keys.h"
#include "secrets/credential_store.h"
#include "store/join_journal_format.h"

namespace tessaly {

// Told the name of each step of a join once it is done; crash tests end the
// process there. Empty in the application.
using JoinStepSeam = std::function<void(std::string_view step)>;

// A one-way check value of a master key (64 hexadecimal digits): tells keys
// apart without being one, nor opening anything.
std::string join_key_check(const MasterKey& master);

// Written durably: a crash leaves the old journal or the new one.
Status write_join_journal(const std::filesystem::path& library_folder, const JoinJournal& journal);

// nullopt when there is none. Error: "The join journal {} is damaged." or the
// file system's text.
Result<std::optional<JoinJournal>> read_join_journal(const std::filesystem::path& library_folder);

// Removes the journal and syncs the folder.
Status remove_join_journal(const std::filesystem::path& library_folder);

// Deletes every staged file and the staged database, ignoring failures.
void remove_staged_files(const JoinJournal& journal);

// Renames each staged file that is still there onto its stored path, then
// syncs their folders. Error: the file system's text.
Status move_staged_files_in(const JoinJournal& journal, const JoinStepSeam& seam = {});

// When the staged database is still there: removes the database's -wal and
// -shm (they belong to the old database), renames the staged one in and
// syncs the folder. The caller has closed every connection to the database.
Status move_staged_database_in(const JoinJournal& journal, const JoinStepSeam& seam = {});

// Going back in the running application: staged files removed, the old key
// back in the library key item if it holds another, the before-join item
// removed once the library key item holds the old key, then the journal.
Status abandon_join(const std::filesystem::path& library_folder, const JoinJournal& journal,
                    CredentialStore& credentials);

// At start, under the start-up lock and before the database opens: finishes
// a join that a crash left behind (see above); nothing when there is no
// journal. A key store that cannot be read leaves the journal for a later
// start (the key step reports the failure). Errors: the journal's, or a
// rename's as "{}. A copy from before is in {}.".
Status finish_join(const std::filesystem::path& library_folder, CredentialStore& credentials);

// "{}. A copy from before is in {}." with the error's text and the backup folder.
std::string backup_hint_message(std::string_view error, const std::filesystem::path& backup);

}  // namespace tessaly
