#pragma once
// The library's one schema. Every batch only creates what is missing and the
// migrations only append missing columns, so each start can run them all.
#include <array>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

// The eight schema batches in the order they run; the first is the
// documents batch, which must run before the column migrations.
extern const std::array<std::string_view, 8> kSchemaBatches;

Result<bool> has_column(Connection& conn, std::string_view column);

// Appends to documents the columns an older library lacks.
Status migrate_document_columns(Connection& conn);

// Fills in the mime of documents whose file name's extension tells it.
Status backfill_mime_by_name(Connection& conn);

}  // namespace tessaly
