// The AI commands through the command table, as the front end calls them.
#include <gtest/gtest.h>

#include "ai/bridge_socket.h"
#include "ai/bridge_requests.h"
#include "commands/command_groups.h"
#include "documents/library.h"
#include "support/command_call.h"
#include "support/immediate_app.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

class AiCommands : public ::testing::Test {
 protected:
  // HOME points at home_dir_, so configuration written by connect_app lands under that temporary
  // folder, as the last test reads back.
  AiCommands() : home_("HOME", (home_dir_.path()).string()), config_("XDG_CONFIG_HOME", std::nullopt) {
    register_ai_commands(table);
    // The no-op deleter lets app share the library's Store without owning it, so app.store.reset()
    // leaves lib's Store alive.
    app.store = std::shared_ptr<Store>(&lib.store(), [](Store*) {});
  }
  // "ok:<json>" or "err:<text>".
  std::string call(const std::string& cmd, const std::string& args = "{}") {
    return testing::call_command(table, app, cmd, args);
  }

  testing::Library lib;
  testing::TempDir home_dir_;
  testing::ScopedEnv home_;
  testing::ScopedEnv config_;
  CommandTable table;
  testing::ImmediateApp app;
};

TEST_F(AiCommands, RegistryListsSetsAndForgets) {
  EXPECT_EQ(call("list_ai_apps"), "ok:[]");
  // A level in the wrong letter case, an unknown word and an empty text are each refused; the
  // count that follows shows nothing was stored.
  for (const char* level : {"Facts", "all", ""}) {
    EXPECT_EQ(call("set_ai_app_level", R"({"name":"Cursor","level":")" + std::string(level) + "\"}"),
              "err:Unknown access level: " + std::string(level));
  }
  EXPECT_EQ(lib.count("select count(*) from ai_apps"), 0);
  EXPECT_EQ(call("set_ai_app_level", R"({"name":"Cursor"})"),
            "err:command set_ai_app_level missing required key level");

  EXPECT_EQ(call("set_ai_app_level", R"({"name":"Cursor","level":"search"})"), "ok:null");
  // Fixed timestamps make the order certain. Claude sorts by its last use on 2024-03-01, Cursor by
  // its first sighting on 2024-02-01, and Old by its last use on 2024-01-15.
  lib.exec(R"sql(
    update ai_apps set first_seen = '2024-02-01T00:00:00Z' where name = 'Cursor';
    insert into ai_apps (name, level, first_seen, last_used, calls) values
      ('Claude', 'facts', '2024-01-01T00:00:00Z', '2024-03-01T00:00:00Z', 7),
      ('Old', 'off', '2023-12-01T00:00:00Z', '2024-01-15T00:00:00Z', 2);
  )sql");
  // Last use where there is one, else when first seen: newest first.
  EXPECT_EQ(
      call("list_ai_apps"),
      R"(ok:[{"name":"Claude","level":"facts","firstSeen":"2024-01-01T00:00:00Z","lastUsed":"2024-03-01T00:00:00Z","calls":7},)"
      R"({"name":"Cursor","level":"search","firstSeen":"2024-02-01T00:00:00Z","lastUsed":null,"calls":0},)"
      R"({"name":"Old","level":"off","firstSeen":"2023-12-01T00:00:00Z","lastUsed":"2024-01-15T00:00:00Z","calls":2}])");

  // Changing the level keeps the call count, as the next line checks with "off 7".
  EXPECT_EQ(call("set_ai_app_level", R"({"name":"Claude","level":"off"})"), "ok:null");
  EXPECT_EQ(lib.scalar("select level || ' ' || calls from ai_apps where name = 'Claude'"), "off 7");

  // Forgotten, the application starts again from the defaults at its next hello.
  EXPECT_EQ(call("remove_ai_app", R"({"name":"Claude"})"), "ok:null");
  // Removing a name that was never stored still answers ok.
  EXPECT_EQ(call("remove_ai_app", R"({"name":"never there"})"), "ok:null");
  // answer_bridge_request takes a Connection&, so it runs inside with_conn. The forgotten Claude
  // comes back with the default level facts and one call.
  auto reply = lib.store().with_conn([](Connection& c) {
    return answer_bridge_request(c, nlohmann::json::parse(R"({"method":"hello","name":"Claude"})"));
  });
  EXPECT_EQ(reply.dump(), R"({"ok":"facts"})");
  EXPECT_EQ(lib.scalar("select calls from ai_apps where name = 'Claude'"), "1");

  // Text in the calls column makes list_ai_apps fail with the row reader's type error at index 4.
  lib.exec("update ai_apps set calls = 'many' where name = 'Old'");
  EXPECT_EQ(call("list_ai_apps"), "err:Invalid column type Text at index: 4, name: calls");
}

TEST_F(AiCommands, SetupSaysWhyTheBridgeIsNotServing) {
  // A folder where the socket belongs keeps AI apps out; the settings screen
  // learns why from mcp_setup, and nothing once the bridge serves again.
  const fs::path socket = lib.folder() / "mcp.sock";
  fs::create_directory(socket);
  const std::string line =
      "MCP socket: a folder is in the way at " + socket.string() + "; AI apps cannot connect until it is moved away";
  ::testing::internal::CaptureStderr();
  // A folder at the socket path gives no bridge, and exactly one line on stderr.
  EXPECT_EQ(start_mcp_bridge(app.store, lib.folder()), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + "\n") << "start-up writes the one line";
  // substr(3) strips the "ok:" prefix before the JSON is parsed.
  auto setup = nlohmann::json::parse(call("mcp_setup").substr(3));
  EXPECT_EQ(setup["bridge"], line);
  fs::remove(socket);
  // The bridge stays held in bridge while mcp_setup is asked, so the failure line is no longer
  // reported.
  auto bridge = start_mcp_bridge(app.store, lib.folder());
  ASSERT_NE(bridge, nullptr);
  EXPECT_TRUE(nlohmann::json::parse(call("mcp_setup").substr(3))["bridge"].is_null());
}

TEST_F(AiCommands, SettingsCommandsWorkWithoutALibrary) {
  // With no Store and a locked library, a command that needs the Store fails with the command
  // framework's message, while the settings commands below still answer.
  app.store.reset();
  app.locked = LockedLibrary{lib.folder()};
  EXPECT_EQ(call("list_ai_apps"),
            "err:state not managed for field `store` on command `list_ai_apps`. You must call `.manage()` before "
            "using this command");

  // The test program has no tessaly-mcp beside it.
  const fs::path expected = fs::read_symlink("/proc/self/exe").parent_path() / "tessaly-mcp";
  EXPECT_EQ(call("mcp_setup"), R"(ok:{"bridge":null,"claudeDesktop":false,"cursor":false,"server":null})");
  EXPECT_EQ(call("connect_app", R"({"app":"cursor","on":true})"),
            "err:The MCP server is missing at " + expected.string() + ". Run `bun run build:mcp`.");
  // An application outside the supported set is refused by name, even when turning it off.
  EXPECT_EQ(call("connect_app", R"({"app":"zed","on":false})"), "err:Tessaly can't set up zed by itself.");
  EXPECT_EQ(call("connect_app", R"({"app":"cursor"})"), "err:command connect_app missing required key on");

  // Turning claude-desktop off still writes its configuration file, with an empty mcpServers
  // object.
  EXPECT_EQ(call("connect_app", R"({"app":"claude-desktop","on":false})"), "ok:null");
  EXPECT_EQ(testing::read_text(home_dir_.path() / ".config/Claude/claude_desktop_config.json"),
            "{\n  \"mcpServers\": {}\n}\n");
}

}  // namespace
}  // namespace tessaly
