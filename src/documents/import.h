#pragma once
// Importing files into the library: each file is hashed, skipped when its
// content is already there, sealed with the file key into the files folder
// under a new id, and only then given its document row.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/document.h"
#include "store/store.h"

namespace tessaly {

struct ImportResult {
  std::vector<Document> added;                              // in the order of the paths
  std::vector<std::string> duplicates;                      // file names
  std::vector<std::pair<std::string, std::string>> failed;  // (file name, message)
};

// Larger files are refused: a file is held whole in memory, plain and sealed.
inline constexpr std::uint64_t kMaxImportBytes = std::uint64_t{2} << 30;

// Never fails as a whole; every file that cannot be imported is listed in
// failed with its reason and the batch goes on. Only regular files are
// read: a folder, pipe or device is refused without blocking. The stored
// file is durably on disk before its row exists, so a row never points to a
// file that a crash could lose. The lock is held for the whole batch. A
// file whose content a document already holds is a duplicate, unless that
// document's stored file is gone: then the file is written again for the
// same row (its id, title, filing, facts, labels and pages kept) and the
// document is listed as added, so the originals are a way back.
ImportResult import_documents(Store& store, const std::vector<std::string>& paths);

nlohmann::ordered_json import_result_json(const ImportResult& result);

}  // namespace tessaly
