#pragma once
// Reading typed columns strictly: a NULL where a value is required, or a value
// of another storage type, is an error carrying the database layer's wording,
// never a silent empty text or zero.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly::column {

Result<std::string> text(const Statement& row, int i);
Result<std::optional<std::string>> optional_text(const Statement& row, int i);
Result<std::int64_t> int64(const Statement& row, int i);
Result<std::optional<std::int64_t>> optional_int64(const Statement& row, int i);

}  // namespace tessaly::column
