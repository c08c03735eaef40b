// Joining a cloud library: the library check, and re-keying this library
// with the recovery key of the cloud library it joins.
#include <cassert>
#include <optional>
#include <string>
#include <utility>

#include "cloud/join.h"
#include "cloud/library_check.h"
#include "commands/command_groups.h"

namespace tessaly {

void register_cloud_join_commands(CommandTable& table) {
  // The keys do not change while the application runs, so neither check
  // takes the connection's lock.
  table.add("cloud_check", needs::store, no_args,
            [](Store& store) -> Result<Bytes> { return make_library_check(store.keys()); });

  table.add("cloud_opens", needs::store, args(arg::bytes("check")),
            [](Store& store, Bytes check) -> Result<bool> { return library_check_opens(store.keys(), check); });

  table.add("cloud_join", needs::app_and_store,
            args(arg::text("code"), arg::bytes("check"), arg::text("uid"), arg::optional_text("email")),
            [](AppHandle& app, Store& store, std::string code, Bytes check, std::string uid,
               std::optional<std::string> email) -> Status {
              assert(app.credentials != nullptr);
              JoinRequest request{std::move(code), std::move(check), std::move(uid), std::move(email)};
              // Answered only on failure: on success the process is replaced
              // and the next start opens the library with the new key.
              return join_cloud_library(store, *app.credentials, request, [&app] { app.restart(); });
            });
}

}  // namespace tessaly
