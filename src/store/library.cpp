#include "store/library.h"

#include "core/files.h"
#include "core/library_layout.h"
#include "store/open.h"
#include "store/repairs.h"
#include "store/schema.h"

namespace tessaly {

Status prepare_schema(Connection& conn, const std::filesystem::path& folder,
                      std::span<const SchemaAddition> additions) {
  if (auto r = conn.exec(kLibraryPragmas); !r) return r;
  if (auto r = conn.exec(kSchemaBatches[0]); !r) return r;
  if (auto r = migrate_document_columns(conn); !r) return r;
  if (auto r = backfill_mime_by_name(conn); !r) return r;
  if (auto r = move_stored_paths(conn, folder); !r) return fail(r.error());
  for (std::size_t i = 1; i < kSchemaBatches.size(); ++i) {
    if (auto r = conn.exec(kSchemaBatches[i]); !r) return r;
  }
  for (const auto& addition : additions) {
    if (auto r = addition(conn); !r) return r;
  }
  return ok();
}

Result<std::shared_ptr<Store>> open_library(const std::filesystem::path& folder, LibraryKeys keys,
                                            std::span<const SchemaAddition> additions) {
  // The folder first and "files" only once the key has opened the database,
  // so a library that ends up locked gains nothing.
  if (auto r = make_private_folders(folder); !r) return fail(r.error());
  // Said before anything else is tried, so that a folder that refuses the
  // database its log is never taken for a key that does not fit.
  if (auto r = library_folder_writable(folder); !r) return fail(r.error());
  auto conn = open_or_encrypt_library(layout::database_path(folder), keys.database_key);
  if (!conn) return fail(conn.error());
  const auto files = layout::files_dir(folder);
  if (auto r = make_private_folders(files); !r) return fail(r.error());
  if (auto r = prepare_schema(*conn, folder, additions); !r) return fail(r.error());

  auto store = std::make_shared<Store>(std::move(*conn), std::move(keys), files);
  // Readings are saved through a connection of their own (Store::commit_derived).
  auto derived = open_keyed(layout::database_path(folder), store->keys().database_key);
  if (!derived) return fail(derived.error());
  if (auto r = derived->exec(kDerivedPragmas); !r) return fail(r.error());
  if (auto r = store->set_derived_connection(std::move(*derived)); !r) return fail(r.error());
  auto named = repair_stored_files(*store);
  if (!named) return fail(named.error());
  if (auto r = backfill_mime(*store, *named); !r) return fail(r.error());
  // Copies left from an earlier run are of no use; one that cannot be
  // removed now is tried again at the next start.
  (void)remove_opened_copies(layout::opened_dir(folder));
  remove_stale_export_siblings(folder);
  return store;
}

}  // namespace tessaly
