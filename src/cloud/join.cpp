#include "cloud/join.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "cloud/backup_copy.h"
#include "cloud/cloud_account.h"
#include "cloud/library_check.h"
#include "core/files.h"
#include "keys/digest.h"
#include "keys/recovery_key.h"
#include "secrets/library_key.h"
#include "store/library_folder.h"
#include "core/library_layout.h"
#include "store/open.h"
#include "store/columns.h"
#include "store/join_backups.h"
#include "store/startup_lock.h"
#include "store/stored_files.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The tables whose rows the copy must hold as many of as the library.
constexpr std::array<std::string_view, 4> kCountedTables = {"documents", "facts", "folders", "pages"};

// Why the join stopped, as a sentence of its own (a system's text has no
// full stop), then that nothing changed.
std::string unchanged(std::string_view why) {
  const bool ended = !why.empty() && (why.back() == '.' || why.back() == '!' || why.back() == '?');
  return fmt::format("{}{} Your library is unchanged.", why, ended ? "" : ".");
}

// The account is recorded only in the re-keyed copy of the database, so it
// exists exactly when the join went through: a join that goes back, in this
// process or at the next start after a crash, leaves no account whose
// uploads would be sealed with the library's old keys. Before anything is
// copied the statements are tried on the library and rolled back, so an
// account that cannot be recorded stops the join at once.
Status try_cloud_account(Connection& conn, const JoinRequest& request) {
  auto transaction = Transaction::begin(conn);
  if (!transaction) return fail(std::move(transaction.error()));
  return replace_cloud_account(conn, request.uid, request.email);  // rolled back as transaction ends
}

Status record_cloud_account(Connection& conn, const JoinRequest& request) {
  auto transaction = Transaction::begin(conn);
  if (!transaction) return fail(std::move(transaction.error()));
  if (auto r = replace_cloud_account(conn, request.uid, request.email); !r) return r;
  return transaction->commit();
}

std::int64_t seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The folder as an absolute path without "." or ".." or a trailing
// separator, so that its parent is the folder that holds it.
Result<fs::path> plain_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path out = fs::absolute(folder, ec);
  if (ec) return fail(ec.message());
  out = out.lexically_normal();
  if (!out.has_filename()) out = out.parent_path();
  return out;
}

// The stored path, links resolved, lies inside the files folder: every file
// the join writes, renames or replaces is then inside the library, and in
// its backup.
Result<bool> inside_files_folder(const fs::path& files_root, const std::string& stored) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(fs::path(stored), ec);
  if (ec) return fail(ec.message());
  fs::path relative = resolved.lexically_relative(files_root);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

struct Rekey {
  const std::filesystem::path& files_dir;
  const LibraryKeys& current;
  const LibraryKeys& next;
  const JoinSeams& seams;
  const JoinRequest& request;
  void step(std::string_view name) const {
    if (seams.after_step) seams.after_step(name);
  }
};

// A sealed file that the library's own key no longer opens: its content is
// not the question, the file is damaged.
bool sealed_but_closed(const Rekey& rekey, const std::string& stored) {
  auto file = open_stored_file(rekey.files_dir, stored);
  if (!file) return false;
  auto bytes = read_open_stored_file(*file);
  return bytes && has_sealed_header(*bytes) && !open_file_bytes(rekey.current, std::move(*bytes));
}

// Re-seals one stored file into its staged sibling; false when the stored
// file is missing (it keeps no staged file).
Result<bool> stage_file(const Rekey& rekey, const std::string& stored, const std::string& sha256) {
  struct stat st {};
  if (::lstat(stored.c_str(), &st) != 0 && errno == ENOENT) return false;
  auto plain = read_stored_plain(rekey.files_dir, rekey.current, stored, sha256);
  if (!plain) {
    if (plain.error().code == ErrorCode::damaged) {
      if (sealed_but_closed(rekey, stored)) return fail(std::string(kDamagedFileText));
      return fail(fmt::format("Stopped: {} didn't read back the same.", stored));
    }
    return fail(fmt::format("Stopped: {} could not be read: {}.", stored, plain.error()));
  }
  auto sealed = seal(rekey.next.file_key, *plain);
  if (!sealed) return fail(std::move(sealed.error()));
  const auto staged = layout::rekeyed_sibling(stored);
  if (auto r = write_file_synced(staged, *sealed); !r) return fail(fmt::format("{}: {}", staged.string(), r.error()));
  return true;
}

// The database copied into the staged path under the new key, with the same
// schema version and as many rows in each counted table. Path and key are
// bound, so no folder name can change the statement.
Status stage_database(Connection& conn, const Rekey& rekey, const fs::path& staged) {
  auto relock_failed = [](std::string_view why) { return fail(fmt::format("Couldn't re-lock the database: {}", why)); };
  {
    auto attach = conn.prepare("attach database ?1 as rekeyed key ?2");
    if (!attach) return relock_failed(attach.error());
    attach->bind(1, staged.string()).bind(2, fmt::format("x'{}'", rekey.next.database_key));
    if (auto r = attach->run(); !r) return relock_failed(r.error());
  }
  // The copy is worth nothing until it is complete and synced below, and a
  // crash before that removes it: the export need not sync each of its many
  // statements on its own.
  if (auto r = conn.exec("pragma rekeyed.synchronous = off; pragma rekeyed.journal_mode = off;"); !r) {
    (void)conn.exec("detach database rekeyed");
    return relock_failed(r.error());
  }
  if (auto r = conn.exec("select sqlcipher_export('rekeyed'); detach database rekeyed;"); !r) {
    (void)conn.exec("detach database rekeyed");
    return relock_failed(r.error());
  }
  auto version = read_user_version(conn);
  if (!version) return fail(std::move(version.error()));
  auto copy = open_keyed(staged, rekey.next.database_key);
  if (!copy) return fail(std::move(copy.error()));
  if (auto r = copy->exec(fmt::format("pragma user_version = {};", *version)); !r) return r;
  for (auto table : kCountedTables) {
    auto before = count_rows(conn, table);
    if (!before) return fail(std::move(before.error()));
    auto after = count_rows(*copy, table);
    if (!after) return fail(std::move(after.error()));
    if (*before != *after) return fail(fmt::format("Stopped: {} didn't copy completely.", table));
  }
  if (auto r = record_cloud_account(*copy, rekey.request); !r) return r;
  copy->close();
  return sync_file(staged);
}

// Stages every file and the database and syncs them; staged lists the pairs
// staged so far, also on failure.
Status stage_library(Connection& conn, const Rekey& rekey, const std::vector<std::pair<std::string, std::string>>& rows,
                     const fs::path& staged_database, std::vector<std::pair<fs::path, fs::path>>& staged) {
  std::set<fs::path> folders{staged_database.parent_path()};
  for (const auto& [stored, sha256] : rows) {
    auto written = stage_file(rekey, stored, sha256);
    if (!written) return fail(std::move(written.error()));
    if (!*written) continue;
    fs::path path = stored;
    staged.emplace_back(path, layout::rekeyed_sibling(path));
    folders.insert(path.parent_path());
    rekey.step("staged file");
  }
  if (auto r = stage_database(conn, rekey, staged_database); !r) return r;
  rekey.step("export");
  for (const auto& folder : folders) {
    if (auto r = sync_folder(folder); !r) return r;
  }
  return ok();
}

// Everything from the library folder to the restart, with the Store's lock
// held; returns only on failure.
Status rekey_and_restart(Store& store, Connection& conn, CredentialStore& credentials, const LibraryKeys& next,
                         const JoinRequest& request, const std::function<void()>& restart, const JoinSeams& seams) {
  const Rekey rekey{store.files_dir(), store.keys(), next, seams, request};
  if (store.library_folder().empty()) return fail("No library folder.");
  auto folder = plain_folder(store.library_folder());
  if (!folder) return fail(std::move(folder.error()));
  const fs::path database = layout::database_path(*folder);

  // Another start of this library would finish the journal under the join's
  // feet; the lock waits for the restart (the descriptor closes on exec).
  auto start_lock = StartupLock::acquire(*folder);
  if (!start_lock) return fail(std::move(start_lock.error()));

  // Readings are saved through a connection of their own: it goes first, so
  // nothing is written to the log after the copy below is taken, and no log
  // of the old database is left beside the new one.
  store.end_derived_connection();
  if (auto r = conn.exec("pragma wal_checkpoint(truncate);"); !r) return r;

  auto backup = make_backup_folder(*folder, seams.now_seconds ? seams.now_seconds() : seconds_now());
  if (!backup) return fail(fmt::format("Couldn't make a backup first: {}", backup.error()));
  // Until the new key is saved the backup is of a library that stays in
  // place, and the first start that finds it whole removes it.
  if (auto r = mark_join_backup_unfinished(*backup); !r)
    return fail(fmt::format("Couldn't make a backup first: {}", r.error()));
  if (auto r = copy_folder_tree(*folder, *backup, "opened"); !r)
    return fail(fmt::format("Couldn't make a backup first: {}", r.error()));
  rekey.step("backup");

  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = conn.prepare("select stored_path, sha256 from documents");
    if (!stmt) return fail(std::move(stmt.error()));
    auto collected = collect_text_pairs(*stmt);
    if (!collected) return fail(std::move(collected.error()));
    rows = std::move(*collected);
  }
  {
    std::error_code ec;
    fs::path files_root = fs::canonical(store.files_dir(), ec);
    if (ec)
      return fail(
          unchanged(fmt::format("Stopped: {} could not be read: {}.", store.files_dir().string(), ec.message())));
    for (const auto& [stored, sha256] : rows) {
      auto inside = inside_files_folder(files_root, stored);
      if (!inside) return fail(unchanged(fmt::format("Stopped: {} could not be read: {}.", stored, inside.error())));
      if (!*inside) return fail(unchanged(fmt::format("Stopped: {} is outside the library's files folder.", stored)));
    }
  }

  JoinJournal journal;
  journal.old_key_check = join_key_check(store.keys().master);
  journal.new_key_check = join_key_check(next.master);
  journal.backup = *backup;
  journal.database = database;
  journal.staged_database = layout::rekeyed_sibling(database);
  for (const auto& [stored, sha256] : rows) journal.files.emplace_back(stored, layout::rekeyed_sibling(stored));
  (void)::unlink(journal.staged_database.c_str());

  // From the journal on, a failure before the new key is saved goes back:
  // staged files removed, the old key where it was, the journal gone. A
  // crash is gone back from (or forward) by the next start.
  auto go_back = [&](std::string_view why) {
    (void)abandon_join(*folder, journal, credentials);
    return fail(unchanged(why));
  };
  if (auto r = write_join_journal(*folder, journal); !r)
    return go_back(fmt::format("Couldn't write the join journal: {}.", r.error()));
  rekey.step("journal");

  std::vector<std::pair<fs::path, fs::path>> staged;
  if (auto r = stage_library(conn, rekey, rows, journal.staged_database, staged); !r) return go_back(r.error());
  journal.files = std::move(staged);
  journal.complete = true;
  if (auto r = write_join_journal(*folder, journal); !r)
    return go_back(fmt::format("Couldn't write the join journal: {}.", r.error()));
  rekey.step("complete");

  if (auto r = save_key_item(credentials, kBeforeJoinAccount, store.keys().master); !r) return go_back(r.error());
  rekey.step("old key");
  if (auto r = save_library_key(credentials, next.master); !r) return go_back(r.error());
  rekey.step("new key");
  if (auto r = keep_join_backup(journal.backup); !r) return fail(backup_hint_message(r.error(), journal.backup));

  // The new key is in place: from here on the library only goes forward, in
  // this process or at the next start.
  if (auto r = move_staged_files_in(journal, seams.after_step); !r)
    return fail(backup_hint_message(r.error(), journal.backup));
  conn.close();
  rekey.step("close");
  if (auto r = move_staged_database_in(journal, seams.after_step); !r)
    return fail(backup_hint_message(r.error(), journal.backup));

  restart();
  std::abort();  // restart replaces the process
}

}  // namespace

Status join_cloud_library(Store& store, CredentialStore& credentials, const JoinRequest& request,
                          const std::function<void()>& restart, const JoinSeams& seams) {
  auto next = parse_recovery_key(request.code);
  if (!next) return fail(std::move(next.error()));
  if (!library_check_opens(*next, request.check)) return fail(std::string(kJoinWrongKeyText));
  return store.with_conn([&](Connection& conn) -> Status {
    if (auto r = try_cloud_account(conn, request); !r) return r;
    return rekey_and_restart(store, conn, credentials, *next, request, restart, seams);
  });
}

}  // namespace tessaly
