// The library's own commands: its recovery key, the locked state and its
// recovery, and the named secrets the front end keeps.
#include <cassert>
#include <utility>

#include "commands/command_groups.h"
#include "keys/recovery_key.h"
#include "secrets/library_key.h"
#include "store/sqlite.h"
#include "store/open.h"

namespace tessaly {
namespace {

NamedSecrets& secrets_of(AppHandle& app) {
  // The shell fills this before the first call; a missing one is a fault in
  // the start-up, not something a user could cause.
  assert(app.secrets != nullptr);
  return *app.secrets;
}

}  // namespace

void register_library_commands(CommandTable& table) {
  table.add("recovery_code", needs::store, no_args,
            [](Store& store) -> Result<std::string> { return encode_recovery_key(store.keys().master); });

  table.add("library_locked", needs::app, no_args,
            [](AppHandle& app) -> Result<bool> { return app.locked.has_value(); });

  table.add("recover_library", needs::app, args(arg::text("code")), [](AppHandle& app, std::string code) -> Status {
    if (!app.locked) return ok();
    auto keys = parse_recovery_key(code);
    if (!keys) return fail(std::move(keys.error()));
    assert(app.credentials != nullptr);
    if (auto fits = try_library_key(app.locked->folder, keys->database_key); !fits) {
      if (fits.error().code == ErrorCode::damaged) return fail(std::move(fits.error()));
      // The very key the library was opened with, refused: the database is
      // damaged where the key is checked, and the key is not to blame.
      auto kept = read_key_item(*app.credentials, kMasterKeyAccount);
      if (kept && *kept && **kept == keys->master)
        return fail(ErrorCode::damaged, database_damaged_text(sqlite3_errstr(SQLITE_NOTADB)));
      return fail("That recovery key doesn't open this library. Check each group of four and try again.");
    }
    if (auto saved = save_library_key(*app.credentials, keys->master); !saved) return fail(std::move(saved.error()));
    // The next start finds the key and opens the library; this call is never
    // answered because the process that holds it is replaced.
    app.restart();
    std::unreachable();
  });

  table.add(
      "get_secret", needs::app, args(arg::text("name")),
      [](AppHandle& app, std::string name) -> Result<std::optional<std::string>> { return secrets_of(app).get(name); });

  table.add(
      "set_secret", needs::app, args(arg::text("name"), arg::text("value")),
      [](AppHandle& app, std::string name, std::string value) -> Status { return secrets_of(app).set(name, value); });

  table.add("remove_secret", needs::app, args(arg::text("name")),
            [](AppHandle& app, std::string name) -> Status { return secrets_of(app).remove(name); });
}

}  // namespace tessaly
