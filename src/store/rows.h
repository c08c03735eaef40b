#pragma once
// Collecting the text rows of a prepared query. A value that is not text
// (null, a number, a blob) is an error rather than an empty text, so a
// damaged row is never taken for a real one.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

using TextPair = std::pair<std::string, std::string>;

// The first column of the next row; nullopt after the last row.
Result<std::optional<std::string>> next_text(Statement& stmt);

// Columns 0 and 1 of the next row; nullopt after the last row.
Result<std::optional<TextPair>> next_text_pair(Statement& stmt);

// Every row's first column, in row order; the first error ends the walk.
Result<std::vector<std::string>> collect_texts(Statement& stmt);

// Every row's columns 0 and 1, in row order; the first error ends the walk.
Result<std::vector<TextPair>> collect_text_pairs(Statement& stmt);

}  // namespace tessaly
