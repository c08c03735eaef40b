#include "store/startup.h"

#include <dirent.h>

#include <fmt/format.h>
#include <memory>

#include "keys/library_keys.h"
#include "secrets/library_key.h"
#include "store/join_backups.h"
#include "store/join_journal.h"
#include "store/library_folder.h"
#include "core/library_layout.h"
#include "store/open.h"
#include "store/startup_lock.h"

namespace tessaly {

namespace {

// Whether the files folder holds at least one file named as a stored file.
bool holds_stored_files(const std::filesystem::path& files) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(files.c_str()), ::closedir);
  if (!dir) return false;
  while (const struct dirent* entry = ::readdir(dir.get())) {
    if (layout::is_stored_file_name(entry->d_name)) return true;
  }
  return false;
}

// A missing database, or one of no bytes, is what a first start finds; with
// stored files beside it, it is a library that lost its database.
bool database_lost(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(layout::database_path(folder), ec);
  if (!ec && size > 0) return false;
  if (ec && ec != std::errc::no_such_file_or_directory) return false;
  return holds_stored_files(layout::files_dir(folder));
}

}  // namespace

std::string lost_database_text(const std::filesystem::path& folder) {
  return fmt::format(
      "The library's database {} is missing or empty, but its files folder still holds your documents. Tessaly "
      "changed nothing: restore the library folder from a backup, then open Tessaly again.",
      layout::database_path(folder).string());
}

Result<StartupOutcome> start_library(const StartupOptions& options) {
  if (!options.credentials) return fail("No credential store was given.");

  auto resolved = resolve_library_folder(options.app_data_folder);
  if (!resolved) return fail(resolved.error());
  const auto folder = resolved->path;

  auto lock = StartupLock::acquire(folder);
  if (!lock) return fail(lock.error());

  if (!resolved->overridden) {
    if (auto r = move_previous_library(folder); !r) return fail(r.error());
    if (options.hooks.refresh_ai_clients) options.hooks.refresh_ai_clients();
  }

  if (auto r = finish_join(folder, *options.credentials); !r) {
    return fail(fmt::format("Could not open the library in {}: {}", folder.string(), r.error()));
  }

  // Before the key: a first start would make a new key and an empty database.
  if (database_lost(folder)) return fail(ErrorCode::key_unavailable, lost_database_text(folder));

  const auto database = layout::database_path(folder);
  auto master = load_master_key(*options.credentials, [&] { return is_encrypted_file(database); });
  if (!master) return fail(ErrorCode::key_unavailable, master.error().text);
  if (std::holds_alternative<LibraryIsLocked>(*master)) return StartupOutcome(LockedLibrary{folder});

  auto store = open_library(folder, derive_library_keys(std::get<MasterKey>(*master)), options.hooks.schema_additions);
  if (!store) {
    // A stored key that does not fit is answered like a missing one: the
    // recovery key can still open the library.
    if (store.error().code == ErrorCode::key_rejected) return StartupOutcome(LockedLibrary{folder});
    return fail(fmt::format("Could not open the library in {}: {}", folder.string(), store.error()));
  }

  // The library opened whole with its key: backups of joins that went back
  // are copies of what is in place.
  remove_unfinished_join_backups(folder);

  OpenedLibrary opened{std::move(*store), nullptr};
  if (options.hooks.start_ai_bridge) opened.bridge = options.hooks.start_ai_bridge(opened.store, folder);
  return StartupOutcome(std::move(opened));
}

}  // namespace tessaly
