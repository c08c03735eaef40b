// The AI connections the front end manages: the registry of AI applications
// with their access levels, and the entry for tessaly-mcp in the AI clients'
// settings files (which needs no library, so it works while locked).
#include "ai/ai_apps.h"
#include "ai/bridge_socket.h"
#include "ai/client_settings.h"
#include "ai/model_server.h"
#include "commands/command_groups.h"

namespace tessaly {

void register_ai_commands(CommandTable& table) {
  table.add("mac_memory_gb", needs::nothing, no_args, []() -> Result<std::uint64_t> { return memory_gibibytes(); });
  table.add("ollama_installed", needs::nothing, no_args, []() -> Result<bool> { return model_server_installed(); });
  table.add("open_ollama", needs::nothing, no_args, []() -> Status { return start_model_server(); });

  table.add("list_ai_apps", needs::store, no_args, [](Store& store) { return list_ai_apps(store); });

  table.add(
      "set_ai_app_level", needs::store, args(arg::text("name"), arg::text("level")),
      [](Store& store, std::string name, std::string level) -> Status { return set_ai_app_level(store, name, level); });

  table.add("remove_ai_app", needs::store, args(arg::text("name")),
            [](Store& store, std::string name) -> Status { return remove_ai_app(store, name); });

  // Beside what the clients' settings hold: why the bridge is not serving,
  // when it is not, for the settings screen to say why apps cannot connect.
  table.add("mcp_setup", needs::nothing, no_args, []() -> Result<nlohmann::json> {
    auto status = mcp_setup_status();
    auto problem = mcp_bridge_problem();
    status["bridge"] = problem ? nlohmann::json(*problem) : nlohmann::json(nullptr);
    return status;
  });

  table.add("connect_app", needs::nothing, args(arg::text("app"), arg::flag("on")),
            [](std::string app, bool on) -> Status { return install_mcp_client(app, on); });
}

}  // namespace tessaly
