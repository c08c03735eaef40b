#pragma once
// Start-up of the library: folder, previous edition's move, master key,
// opening or encrypting the database, schema, migrations and repairs. Ends
// with an open Store, a LockedLibrary, a key failure (for the dialog) or a
// setup error.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/library_location.h"
#include "core/result.h"
#include "secrets/credential_store.h"
#include "store/store.h"

namespace tessaly {

// Where the application plugs in what lives above the store.
struct StartupSeams {
  // After the schema and migrations, before the repairs: the modules above
  // the store add their own indexes and side tables. An error is a library
  // open error.
  std::function<Status(Connection&)> extend_schema;
  // Without TESSALY_DIR, after the previous edition's move: refresh the AI
  // clients' registrations. Never fails.
  std::function<void()> refresh_ai_clients;
  // After the Store exists: bind the AI bridge socket in the library folder.
  std::function<void(const std::shared_ptr<Store>&, const std::filesystem::path& folder)> start_ai_bridge;
};

struct StartupOptions {
  CredentialStore* credentials = nullptr;
  // The application data folder ($XDG_DATA_HOME/com.tessaly.app), used
  // when TESSALY_DIR is not set.
  std::function<Result<std::filesystem::path>()> app_data_folder;
  StartupSeams seams;
};

// The key could not be had: shown in the dialog "Tessaly can't open your
// library", then the process exits with status 1.
struct KeyFailure {
  std::string message;
};

using StartupOutcome = std::variant<std::shared_ptr<Store>, LockedLibrary, KeyFailure>;

// The error is the setup failure text ("Could not open the library in {}: {}", ...).
Result<StartupOutcome> start_library(const StartupOptions& options);

// The library folder of this run and whether TESSALY_DIR chose it.
struct LibraryFolder {
  std::filesystem::path path;
  bool overridden = false;
};
Result<LibraryFolder> resolve_library_folder(const std::function<Result<std::filesystem::path>()>& app_data_folder);

// True when the encrypted database in folder opens with database_key.
bool key_opens_library(const std::filesystem::path& folder, const std::string& database_key);

}  // namespace tessaly
