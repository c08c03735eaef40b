#include "store/join_journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/encoding.h"
#include "secrets/library_key.h"
#include "store/join_backups.h"
#include "core/library_layout.h"
#include "store/open.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A label no library key is derived under, so the check value is no key.
constexpr std::string_view kKeyCheckLabel = "join journal key check";
// Far above any real library's journal (a few hundred bytes a document).
constexpr std::size_t kMaxJournalBytes = std::size_t{1} << 30;

// True when nothing is at path (a dangling link counts as something).
Result<bool> is_absent(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  if (errno == ENOENT || errno == ENOTDIR) return true;
  return fail(errno_text(errno));
}

void unlink_quietly(const fs::path& path) { (void)::unlink(path.c_str()); }

Status unlink_if_present(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
  return fail(errno_text(errno));
}

bool holds(const Result<std::optional<MasterKey>>& item, std::string_view check) {
  return item && *item && join_key_check(**item) == check;
}

// The library key item holds the old key again, taken from the before-join
// item when it holds another (or none). Without the old key in either item
// nothing is written: the library then starts locked, and its recovery key
// still opens it.
Status put_old_key_back(const JoinJournal& journal, CredentialStore& credentials) {
  auto current = read_key_item(credentials, kMasterKeyAccount);
  if (!current) return fail(std::move(current.error()));
  if (holds(current, journal.old_key_check)) return ok();
  auto before = read_key_item(credentials, kBeforeJoinAccount);
  if (!before) return fail(std::move(before.error()));
  if (!holds(before, journal.old_key_check)) return ok();
  return save_key_item(credentials, kMasterKeyAccount, **before);
}

}  // namespace

std::string join_key_check(const MasterKey& master) { return to_hex(derive_sub_key(master, kKeyCheckLabel)); }

Status write_join_journal(const fs::path& library_folder, const JoinJournal& journal) {
  auto path = layout::join_journal_path(library_folder);
  std::string text = join_journal_text(journal);
  return write_file_durably_via(path, layout::partial_sibling(path), to_bytes(text));
}

Result<std::optional<JoinJournal>> read_join_journal(const fs::path& library_folder) {
  auto path = layout::join_journal_path(library_folder);
  auto absent = is_absent(path);
  if (!absent) return fail(std::move(absent.error()));
  if (*absent) return std::optional<JoinJournal>{};
  auto bytes = read_file(path, kMaxJournalBytes);
  if (!bytes) return fail(std::move(bytes.error()));
  auto journal = parse_join_journal(to_text(*bytes));
  if (!journal) return fail(fmt::format("The join journal {} is damaged.", path.string()));
  return std::optional<JoinJournal>(std::move(*journal));
}

Status remove_join_journal(const fs::path& library_folder) {
  if (auto r = unlink_if_present(layout::join_journal_path(library_folder)); !r) return r;
  return sync_folder(library_folder);
}

void remove_staged_files(const JoinJournal& journal) {
  for (const auto& [stored, staged] : journal.files) unlink_quietly(staged);
  unlink_quietly(journal.staged_database);
  // SQLite's rollback journal of the staged database, when a crash cut its
  // last write short.
  auto rollback = journal.staged_database;
  rollback += "-journal";
  unlink_quietly(rollback);
}

Status move_staged_files_in(const JoinJournal& journal, const JoinStepSeam& seam) {
  std::set<fs::path> folders;
  for (const auto& [stored, staged] : journal.files) {
    auto absent = is_absent(staged);
    if (!absent) return fail(std::move(absent.error()));
    if (*absent) continue;  // renamed in before
    if (::rename(staged.c_str(), stored.c_str()) != 0)
      return fail(fmt::format("{}: {}", stored.string(), errno_text(errno)));
    folders.insert(stored.parent_path());
    if (seam) seam("rename");
  }
  for (const auto& folder : folders) {
    if (auto r = sync_folder(folder); !r) return r;
  }
  return ok();
}

Status move_staged_database_in(const JoinJournal& journal, const JoinStepSeam& seam) {
  auto absent = is_absent(journal.staged_database);
  if (!absent) return fail(std::move(absent.error()));
  if (*absent) return ok();
  // A log left beside the new database would be read as its own.
  if (auto r = unlink_if_present(layout::with_suffix(journal.database, "-wal")); !r) return r;
  if (seam) seam("wal");
  if (auto r = unlink_if_present(layout::with_suffix(journal.database, "-shm")); !r) return r;
  if (seam) seam("shm");
  if (auto r = rename_durably(journal.staged_database, journal.database); !r) return r;
  if (seam) seam("database");
  return ok();
}

Status abandon_join(const fs::path& library_folder, const JoinJournal& journal, CredentialStore& credentials) {
  remove_staged_files(journal);
  if (auto r = put_old_key_back(journal, credentials); !r) return r;
  if (holds(read_key_item(credentials, kMasterKeyAccount), journal.old_key_check)) {
    (void)credentials.remove(kServiceId, kBeforeJoinAccount);
  }
  return remove_join_journal(library_folder);
}

Status finish_join(const fs::path& library_folder, CredentialStore& credentials) {
  auto found = read_join_journal(library_folder);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return ok();
  const JoinJournal& journal = **found;

  auto current = read_key_item(credentials, kMasterKeyAccount);
  if (!current) return ok();

  if (journal.complete && holds(current, journal.new_key_check)) {
    if (auto r = keep_join_backup(journal.backup); !r) return fail(backup_hint_message(r.error(), journal.backup));
    if (auto r = move_staged_files_in(journal); !r) return fail(backup_hint_message(r.error(), journal.backup));
    if (auto r = move_staged_database_in(journal); !r) return fail(backup_hint_message(r.error(), journal.backup));
  } else {
    remove_staged_files(journal);
    if (auto r = put_old_key_back(journal, credentials); !r) return r;
  }

  // The old key is let go only once the key now in the item opens the
  // library; until then it is the way back to the backup.
  auto now = read_key_item(credentials, kMasterKeyAccount);
  if (now && *now && key_opens_library(library_folder, derive_library_keys(**now).database_key)) {
    (void)credentials.remove(kServiceId, kBeforeJoinAccount);
  }
  return remove_join_journal(library_folder);
}

std::string backup_hint_message(std::string_view error, const fs::path& backup) {
  return fmt::format("{}. A copy from before is in {}.", error, backup.string());
}

}  // namespace tessaly
