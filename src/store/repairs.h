#pragma once
// Repairs run at every start. Each checks before it acts, so on a library in
// order they change nothing.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "core/result.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace tessaly {

// Stored paths under the previous edition's folder are rewritten to the same
// place under folder. Gives the number of rows changed.
Result<std::int64_t> move_stored_paths(Connection& conn, const std::filesystem::path& folder);

// The start-up pass over the files folder, which lists it once and reads
// each stored file's first bytes once, through the checked way in
// (store/stored_files.h), so a link or a pipe put there is never followed or
// waited on:
//  - a stored path outside the files folder whose file name is inside it
//    (a library copied, moved or restored elsewhere) is rewritten to it;
//  - every stored file that is still plain is sealed, after proving that its
//    content has the recorded hash and that the sealed bytes open to it;
//  - files a crash left behind are removed: "*.partial" and "*.encrypting"
//    siblings, and files named as stored files that no row names, once they
//    were last changed more than kOrphanAge ago (so another process's import
//    in flight is never touched). Nothing else in the folder is touched.
// A missing file is left alone; one that is damaged, is no regular file or
// does not match its recorded hash is left as it is with one line on
// standard error, so one bad file never stops a start. Gives the stored
// paths it named that way.
using NamedFiles = std::unordered_set<std::string>;
Result<NamedFiles> repair_stored_files(Store& store);

inline constexpr std::int64_t kOrphanAgeSeconds = 3600;

// Finds the mime of untyped documents from their content; a document that
// gets one goes back to status 'new' unless it is filed. A file that cannot
// be read as its document is named on standard error, unless it is among
// already_named.
Status backfill_mime(Store& store, const NamedFiles& already_named = {});

// Removes the folder at path with everything in it, never following a
// symbolic link (a link at path itself is removed, not its target).
Status remove_folder_tree(const std::filesystem::path& path);

// Removes the opened copies that no running process holds: each process
// keeps its copies in a folder of its own inside path and holds an flock on
// that folder for as long as it runs, so another process starting on the
// same library leaves them be. Every other entry (folders of processes that
// have ended, files, links, which are never followed) is removed, and path
// itself once it is empty.
Status remove_opened_copies(const std::filesystem::path& path);

// Removes the archive siblings that exports killed part-way left outside the
// library, as the records in export_siblings_dir name them: only a regular
// file named "<name>.zip.tmp-<12 hexadecimal digits>", as exports name them,
// last changed more than kOrphanAge ago (an export in flight in another
// process keeps changing its own). A record whose file is gone is removed;
// one whose file is too young is kept for a later start. Failures are passed
// over.
void remove_stale_export_siblings(const std::filesystem::path& library_folder);

}  // namespace tessaly
