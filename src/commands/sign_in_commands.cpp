// The sign-in page server's two commands. Neither touches the library, so
// both work while it is locked.
#include <string>

#include "cloud/sign_in/sign_in_server.h"
#include "commands/command_groups.h"

namespace tessaly {

void register_sign_in_commands(CommandTable& table) {
  table.add("cloud_listen", needs::app, args(arg::record<WebConfig>("config")),
            [](AppHandle& app, WebConfig config) -> Result<ListenReply> {
              // The shell outlives every server thread, which emits through it.
              return SignInService::shared().listen(
                  config,
                  [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); });
            });

  table.add("cloud_stop_listening", needs::nothing, no_args, []() -> Status {
    SignInService::shared().stop();
    return ok();
  });
}

}  // namespace tessaly
