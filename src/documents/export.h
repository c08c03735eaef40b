#pragma once
// Writing documents, decrypted, into a zip file.
//
// The zip is written to a sibling of the chosen path and renamed over it only
// when it is complete, so a failure never leaves a half-written archive nor
// destroys the file that was there. The sibling is 0600 until it has the
// chosen name: a kill at any moment leaves decrypted documents readable by
// no one else, and a sibling with a name is recorded in the library first,
// so that a later start removes it. Documents are read and decrypted one at
// a time while the archive is written, so memory stays flat however large
// the library; an archive past 65,535 entries or 4 GiB switches to ZIP64.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "documents/document.h"
#include "store/store.h"

namespace tessaly {

// One document to write: its name inside the zip (already cleaned), the name
// used in error texts, and its stored file.
struct ExportSource {
  std::string entry_name;
  std::string error_name;
  StoredDocument file;
};

// Every document, as "{area}/{folder}/{file name}" or "Not filed/{file name}",
// ordered by that name.
Result<std::vector<ExportSource>> export_sources(Store& store);

// The given documents under their file names, in the order of the ids.
Result<std::vector<ExportSource>> zip_sources(Store& store, const std::vector<std::string>& ids);

// Answers the number of documents written. A document that cannot be read
// ends the export with an error that names it ("{name} could not be read:
// {reason}").
Result<std::int64_t> export_all(Store& store, std::string_view path);
Status save_zip(Store& store, std::string_view path, const std::vector<std::string>& ids);

// Where a test may step into an export's writing.
struct ExportSeams {
  // Once the finished archive has a name of its own beside the target
  // (recorded in the library, mode 0600), just before it takes the target's.
  std::function<void(const std::filesystem::path& sibling)> before_rename;
};

// Entries keep their order; names that clash (ignoring case) get " (2)",
// " (3)", ... before their extension.
Status write_export_zip(const Store& store, std::string_view path, const std::vector<ExportSource>& sources,
                        const ExportSeams& seams = {});

// One component of an entry name made safe: separators, control characters
// (and, with replace_colon, colons) become blanks, bytes that are not UTF-8
// become U+FFFD, and "", "." and ".." cannot stand.
std::string clean_name_component(std::string_view text, bool replace_colon);

}  // namespace tessaly
