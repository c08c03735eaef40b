#pragma once
// The entry that tells an AI client to start tessaly-mcp, in the client's own
// JSON settings file:
//
//   { ..., "mcpServers": { ..., "tessaly": { "command": "/path/to/tessaly-mcp" } } }
//
// Clients: "claude-desktop" ($XDG_CONFIG_HOME/Claude/claude_desktop_config.json,
// ~/.config when XDG_CONFIG_HOME is unset or not absolute) and "cursor"
// (~/.cursor/mcp.json). The previous edition's entry "quorrel" is dropped on
// every write; nothing else in the file changes. A file is rewritten with two
// spaces of indentation, keeping the user's members in their order (a key
// given twice stays twice; the last is the one read) and numbers as they were
// written; an entry added where there was none comes last in its object.
//
// A rewrite never loses the user's file: the new bytes go to a sibling with
// the file's mode and replace it durably (a symbolic link is replaced at its
// target and stays a link), nothing is written when the bytes are unchanged,
// and the first rewrite keeps the user's own file as "<name>.tessaly-backup",
// which later rewrites leave alone.
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kMcpServerProgram = "tessaly-mcp";

// Where tessaly-mcp is expected, or why it cannot be used.
using ServerPathFn = std::function<Result<std::filesystem::path>()>;

// The running executable's folder joined with tessaly-mcp; "The MCP server
// is missing at {}. Run `bun run build:mcp`." when nothing is there.
Result<std::filesystem::path> mcp_server_path();

// "No home folder" when HOME is unset, not absolute or not UTF-8 (checked
// first); "Tessaly can't set up {} by itself." for an unknown client id.
Result<std::filesystem::path> mcp_client_config_path(std::string_view client);

// On: the entry names the program; off: no entry. A missing settings file
// counts as an empty object, and so does one holding only white space; one
// that cannot be read, is not UTF-8, is larger than 4 MiB, does not parse or
// nests arrays and objects deeper than 256 levels fails with
// "Could not read {}: {}" and is left alone.
Status install_mcp_client(std::string_view client, bool on, const ServerPathFn& server);
Status install_mcp_client(std::string_view client, bool on);

// Whether the client's settings hold an entry "tessaly" (of any value).
// Never fails: a file that is missing or does not parse holds none.
bool client_has_server_entry(std::string_view client);

// {"claudeDesktop": bool, "cursor": bool, "server": path text or null}
nlohmann::json mcp_setup_status(const ServerPathFn& server);
nlohmann::json mcp_setup_status();

// At start-up: rewrites a client's entry when it names another program or
// the previous edition's entry is there. Never adds an entry where there is
// none, and never fails.
void refresh_mcp_clients(const ServerPathFn& server);
void refresh_mcp_clients();

// Paths compared by their components: repeated separators, "." components
// and a trailing separator make no difference; ".." and links count as they
// are written.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tessaly
