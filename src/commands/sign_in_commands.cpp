// The sign-in page server's two commands. Neither touches the library, so
// both work while it is locked.
#include <string>

#include "cloud/sign_in/sign_in_server.h"
#include "commands/command_groups.h"

namespace tessaly {

template <>
struct RecordFields<WebConfig> {
  static constexpr std::string_view name = "WebConfig";
  static constexpr auto fields =
      std::tuple(field("apiKey", &WebConfig::api_key), field("authDomain", &WebConfig::auth_domain),
                 field("projectId", &WebConfig::project_id), field("appId", &WebConfig::app_id));
};

template <>
struct RecordFields<ListenReply> {
  static constexpr std::string_view name = "ListenReply";
  static constexpr auto fields = std::tuple(field("port", &ListenReply::port), field("nonce", &ListenReply::nonce));
};

void register_sign_in_commands(CommandTable& table) {
  table.add("cloud_listen", needs::app, args(arg::record<WebConfig>("config")),
            [](AppHandle& app, WebConfig config) -> Result<ListenReply> {
              // The shell outlives every server thread, which emits through it.
              return SignInService::shared().listen(
                  config, [&app](std::string_view event, const nlohmann::ordered_json& payload) {
                    app.emit(event, payload);
                  });
            });

  table.add("cloud_stop_listening", needs::nothing, no_args, []() -> Status {
    SignInService::shared().stop();
    return ok();
  });
}

}  // namespace tessaly
