#include "store/startup.h"

#include <fmt/format.h>

#include "core/files.h"
#include "keys/library_keys.h"
#include "secrets/library_key.h"
#include "store/join_journal.h"
#include "store/library_folder.h"
#include "store/open.h"
#include "store/repairs.h"
#include "store/schema.h"
#include "store/startup_lock.h"

namespace tessaly {

namespace {

constexpr std::string_view kPragmas = "pragma journal_mode = wal; pragma foreign_keys = on; pragma temp_store = memory;";

// Everything from the schema to the repairs; an error here is a library
// open error.
Status prepare_schema(Connection& conn, const std::filesystem::path& folder, const StartupSeams& seams) {
  if (auto r = conn.exec(kPragmas); !r) return r;
  if (auto r = conn.exec(kSchemaBatches[0]); !r) return r;
  if (auto r = migrate_document_columns(conn); !r) return r;
  if (auto r = backfill_mime_by_name(conn); !r) return r;
  if (auto r = move_stored_paths(conn, folder); !r) return fail(r.error());
  for (std::size_t i = 1; i < kSchemaBatches.size(); ++i) {
    if (auto r = conn.exec(kSchemaBatches[i]); !r) return r;
  }
  if (seams.extend_schema) return seams.extend_schema(conn);
  return ok();
}

}  // namespace

Result<StartupOutcome> start_library(const StartupOptions& options) {
  if (!options.credentials) return fail("No credential store was given.");

  auto resolved = resolve_library_folder(options.app_data_folder);
  if (!resolved) return fail(resolved.error());
  const auto folder = resolved->path;

  auto lock = StartupLock::acquire(folder);
  if (!lock) return fail(lock.error());

  if (!resolved->overridden) {
    if (auto r = move_previous_library(folder); !r) return fail(r.error());
    if (options.seams.refresh_ai_clients) options.seams.refresh_ai_clients();
  }

  if (auto r = finish_join(folder, *options.credentials); !r) {
    return fail(fmt::format("Could not open the library in {}: {}", folder.string(), r.error()));
  }

  const auto database = folder / kDatabaseName;
  auto master = load_master_key(*options.credentials, [&] { return is_encrypted_file(database); });
  if (!master) return StartupOutcome(KeyFailure{master.error()});
  if (std::holds_alternative<LibraryIsLocked>(*master)) return StartupOutcome(LockedLibrary{folder});
  LibraryKeys keys = derive_library_keys(std::get<MasterKey>(*master));

  auto open_error = [&](const std::string& cause) {
    return fail(fmt::format("Could not open the library in {}: {}", folder.string(), cause));
  };

  // The folder first and "files" only once the key has opened the database,
  // so a library that ends up locked gains nothing in this run.
  if (auto r = make_private_folders(folder); !r) return open_error(r.error());
  OpenFailure failure = OpenFailure::other;
  auto conn = open_or_encrypt_library(database, keys.database_key, &failure);
  if (!conn) {
    // A stored key that does not fit is answered like a missing one: the
    // recovery key can still open the library.
    if (failure == OpenFailure::key_rejected) return StartupOutcome(LockedLibrary{folder});
    return open_error(conn.error());
  }
  const auto files = folder / "files";
  if (auto r = make_private_folders(files); !r) return open_error(r.error());
  if (auto r = prepare_schema(*conn, folder, options.seams); !r) return open_error(r.error());

  auto store = std::make_shared<Store>(std::move(*conn), std::move(keys), files);
  if (auto r = encrypt_stored_files(*store); !r) return open_error(r.error());
  if (auto r = backfill_mime(*store); !r) return open_error(r.error());
  (void)remove_opened_copies(folder / "opened");

  if (options.seams.start_ai_bridge) options.seams.start_ai_bridge(store, folder);
  return StartupOutcome(std::move(store));
}

bool key_opens_library(const std::filesystem::path& folder, const std::string& database_key) {
  auto database = folder / kDatabaseName;
  if (!is_encrypted_file(database)) return false;
  auto conn = open_or_encrypt_library(database, database_key);
  return conn.has_value();
}

}  // namespace tessaly
