#pragma once
// Start-up of the library: folder, previous edition's move, master key,
// then open_library (store/library.h). Ends with the open library, a
// LockedLibrary, or an error: a key failure (code key_unavailable, for the
// dialog "Tessaly can't open your library") or a setup error.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "secrets/credential_store.h"
#include "store/library.h"
#include "store/store.h"

namespace tessaly {

// Something that runs beside the open library (the AI bridge): it stops
// when the last owner lets go of it.
using RunningService = std::shared_ptr<void>;

// Where the modules above the store plug into start-up. A hook left empty
// does nothing.
struct StartupHooks {
  // Each module's schema additions, in the order they run.
  std::vector<SchemaAddition> schema_additions;
  // Without TESSALY_DIR, after the previous edition's move and before the
  // key is read: refresh the AI clients' registrations. Never fails.
  std::function<void()> refresh_ai_clients;
  // Once the Store exists (never in a locked run): start the AI bridge in
  // the library folder. It reports its own failures and start-up goes on.
  std::function<RunningService(const std::shared_ptr<Store>&, const std::filesystem::path& folder)> start_ai_bridge;
};

struct StartupOptions {
  CredentialStore* credentials = nullptr;
  // The application data folder ($XDG_DATA_HOME/com.tessaly.app), used
  // when TESSALY_DIR is not set.
  std::function<Result<std::filesystem::path>()> app_data_folder;
  StartupHooks hooks;
};

struct OpenedLibrary {
  std::shared_ptr<Store> store;
  RunningService bridge;  // empty without the hook or when it did not start
};

using StartupOutcome = std::variant<OpenedLibrary, LockedLibrary>;

// Errors: the key could not be had (code key_unavailable: the dialog shows
// the text, then the process exits with status 1), or the setup failure text
// ("Could not open the library in {}: {}", ...). A library whose database is
// missing or empty while its files folder holds stored files is refused the
// same way as a key failure, before anything is read or written: starting it
// would make an empty library of it and hide every document.
Result<StartupOutcome> start_library(const StartupOptions& options);

// The refusal of a library whose database is gone but whose files remain.
std::string lost_database_text(const std::filesystem::path& folder);

}  // namespace tessaly
