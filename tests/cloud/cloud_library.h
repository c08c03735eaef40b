#pragma once
// Helpers for cloud tests on the document tests' library: document rows with
// fixed values (no stored file), so records can be written out byte for byte.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/library.h"

namespace tessaly::testing {

using Param = std::optional<std::string>;

// One statement with ?1, ?2, ... bound in order; nullopt binds null.
void exec_with(Library& lib, std::string_view sql, const std::vector<Param>& params);

// A document row: title "T", file name "f.pdf", 1 byte, status "new", added
// at the given time, its sha256 made from the id. Answers the id.
std::string add_row(Library& lib, const std::string& id, const std::string& added_at = "2024-05-01T10:00:00Z");

// The sha256 add_row gives the id.
std::string row_sha(const std::string& id);

}  // namespace tessaly::testing
