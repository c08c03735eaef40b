#pragma once
// Documents that a browser's Import edit named and whose sealed file has not
// come in yet, by the edit's one-time number (table cloud_pending_imports).
//
// The window acknowledges an Import edit only once its file has come in, so
// a window closed in between meets the edit again; the number is recorded
// by then, and this entry is what gives the name back. An entry goes when
// the file comes in (or the library turns out to hold it), when a
// RemoveDocument edit withdraws it before that (it is then kept, marked,
// until the edit or the file is met again, so neither brings the document
// in), or when the edit is met again after the file stayed away for
// kPendingImportDays.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace tessaly {

// How long an Import edit waits for its file before it is given up.
inline constexpr int kPendingImportDays = 7;

// Creates the table; run at every open as a schema addition.
Status ensure_cloud_store(Connection& conn);

struct PendingImport {
  std::string id;
  std::string file_name;
  bool withdrawn = false;
  bool expired = false;  // recorded more than kPendingImportDays ago
};

Status remember_pending_import(Store& store, std::string_view nonce, std::string_view id, std::string_view file_name);

// The entry of the edit with this number, if any.
Result<std::optional<PendingImport>> pending_import(Store& store, std::string_view nonce);

Status forget_pending_import(Store& store, std::string_view nonce);

// Marks every entry of the document withdrawn.
Status withdraw_pending_imports(Store& store, std::string_view id);

// Whether an entry of the document is withdrawn (a failing query answers no).
bool import_withdrawn(Connection& conn, std::string_view id);

// Every entry of the document goes; for the import itself, under its lock.
Status forget_pending_imports_of(Connection& conn, std::string_view id);

}  // namespace tessaly
