#include "store/startup.h"

#include <fmt/format.h>

#include "keys/library_keys.h"
#include "secrets/library_key.h"
#include "store/join_journal.h"
#include "store/library_folder.h"
#include "store/library_layout.h"
#include "store/open.h"
#include "store/startup_lock.h"

namespace tessaly {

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

  OpenedLibrary opened{std::move(*store), nullptr};
  if (options.hooks.start_ai_bridge) opened.bridge = options.hooks.start_ai_bridge(opened.store, folder);
  return StartupOutcome(std::move(opened));
}

bool key_opens_library(const std::filesystem::path& folder, const std::string& database_key) {
  auto database = layout::database_path(folder);
  if (!is_encrypted_file(database)) return false;
  auto conn = open_or_encrypt_library(database, database_key);
  return conn.has_value();
}

}  // namespace tessaly
