#pragma once
// The one way a library is opened: start-up, every test fixture and every
// benchmark come through here, so what they open is what users run.
//
// In order: the folder (0700) is made; the database is opened with the key,
// created when missing or empty, or encrypted in place when plain; then the
// pragmas, the documents batch, the column migrations, the mime backfill by
// name, the move of stored paths from the previous edition's folder, the
// other schema batches, and each module's schema additions in list order;
// then the files folder (0700), the Store, and the file repairs (stored
// paths of a moved library, sealing plain stored files, removing what a
// crash left in the files folder, the mime backfill by content, emptying
// "opened").
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "core/result.h"
#include "keys/library_keys.h"
#include "store/store.h"

namespace tessaly {

// What a module adds to the library schema (indexes, side tables), run at
// every open after the schema and migrations: it creates only what is
// missing and catches up what it keeps in step.
using SchemaAddition = std::function<Status(Connection&)>;

// The pragmas every connection to a library runs first.
inline constexpr std::string_view kLibraryPragmas =
    "pragma journal_mode = wal; pragma foreign_keys = on; pragma temp_store = memory; pragma cache_size = -32768;";

// The pragmas of the connection that saves readings. Its log is copied into
// the database less often (every 16 MB rather than 4), since a run of
// readings rewrites the same pages of the full-text index again and again
// and a copy takes each page once.
inline constexpr std::string_view kDerivedPragmas =
    "pragma foreign_keys = on; pragma temp_store = memory; pragma cache_size = -8192; "
    "pragma wal_autocheckpoint = 4000;";

// A key that does not open an existing encrypted database fails with the
// code key_rejected, before anything in the folder is changed.
Result<std::shared_ptr<Store>> open_library(const std::filesystem::path& folder, LibraryKeys keys,
                                            std::span<const SchemaAddition> additions);

// The schema part of open_library on an open connection: pragmas, batches,
// migrations, in-database repairs and the additions.
Status prepare_schema(Connection& conn, const std::filesystem::path& folder, std::span<const SchemaAddition> additions);

}  // namespace tessaly
