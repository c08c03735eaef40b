#pragma once
// Repairs run at every start. Each checks before it acts, so on a library in
// order they change nothing.
#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace tessaly {

// Stored paths under the previous edition's folder are rewritten to the same
// place under folder. Gives the number of rows changed.
Result<std::int64_t> move_stored_paths(Connection& conn, const std::filesystem::path& folder);

// Seals every stored file that is still plain, after proving that the sealed
// bytes open to the recorded content. A file that cannot be read is left
// alone; one that is damaged or does not match its recorded hash is left
// alone with one line on standard error, so one bad file never stops a start.
Status encrypt_stored_files(Store& store);

// Finds the mime of untyped documents from their content; a document that
// gets one goes back to status 'new' unless it is filed.
Status backfill_mime(Store& store);

// Removes the folder of opened copies with everything in it, never following
// a symbolic link (a link at path itself is removed, not its target).
Status remove_opened_copies(const std::filesystem::path& path);

}  // namespace tessaly
