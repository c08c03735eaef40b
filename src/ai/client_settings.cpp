#include "ai/client_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"

namespace tessaly {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kMaxSettingsBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxSettingsDepth = 256;
constexpr const char* kClients[] = {"claude-desktop", "cursor"};

std::string read_error(const fs::path& path, std::string_view reason) {
  return fmt::format("Could not read {}: {}", path.string(), reason);
}

// The file's text, or nullopt when there is no file.
Result<std::optional<std::string>> read_settings_text(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(read_error(path, errno_text(errno)));
  }
  // A FIFO or device would block or never end; a folder cannot be read.
  if (!S_ISREG(st.st_mode)) return fail(read_error(path, "it is not a regular file"));
  auto bytes = read_file(path, kMaxSettingsBytes);
  if (!bytes) {
    if (static_cast<std::size_t>(st.st_size) > kMaxSettingsBytes)
      return fail(read_error(path, "it is larger than 4 MiB"));
    return fail(read_error(path, bytes.error()));
  }
  std::string text = to_text(*bytes);
  if (!text::valid_utf8(text)) return fail(read_error(path, "it is not UTF-8 text"));
  return std::optional<std::string>(std::move(text));
}

// The parser's description without its exception prefix; it names the line
// and column.
std::string parse_error_text(const json::parse_error& error) {
  std::string_view what = error.what();
  if (what.starts_with("[json.exception.")) {
    if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// Whether any value lies deeper than max_depth arrays and objects. Writing
// the file again recurses once per level, so a file of millions of nested
// brackets must be refused rather than written.
bool nested_deeper_than(const json& root, std::size_t max_depth) {
  std::vector<std::pair<const json*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth >= max_depth) return true;
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

Result<json> parse_settings(const fs::path& path, const std::string& text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& error) {
    return fail(read_error(path, parse_error_text(error)));
  }
  if (nested_deeper_than(root, kMaxSettingsDepth)) return fail(read_error(path, "it is nested too deeply"));
  return root;
}

// The value at root/keys..., walking objects only; null when there is none.
const json* member_at(const json& root, std::initializer_list<const char*> keys) {
  const json* at = &root;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// A symbolic link's final target, so that the link itself is kept; the path
// itself when it is no link (or the links go round).
fs::path through_links(fs::path path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

bool nothing_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Status write_settings(const fs::path& path, const std::optional<std::string>& old_text, const std::string& text) {
  const fs::path target = through_links(path);
  mode_t mode = 0600;
  if (old_text) {
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return fail(errno_text(errno));
    mode = st.st_mode & 07777;
    // Only the user's own file is worth keeping: once a backup exists, later
    // rewrites (whose input is our own output) leave it as it is.
    fs::path backup = path;
    backup.replace_extension("json.tessaly-backup");
    if (nothing_at(backup)) {
      if (auto r = write_file_durably(backup, to_bytes(*old_text), mode); !r) return r;
    }
  } else {
    if (auto r = make_private_folders(target.parent_path()); !r) return r;
  }
  return write_file_durably(target, to_bytes(text), mode);
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  const bool absolute = !path.empty() && path.front() == '/';
  if (absolute) out.push_back("/");
  bool first = true;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view piece = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (piece.empty()) continue;
    // "." counts only as the first component of a relative path.
    if (piece != "." || (first && !absolute)) out.push_back(piece);
    first = false;
  }
  return out;
}

}  // namespace

Result<fs::path> mcp_server_path() {
  std::error_code ec;
  fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  fs::path folder = executable.parent_path();
  if (folder.empty()) return fail("No app folder");
  fs::path program = folder / kMcpServerProgram;
  if (!path_exists(program))
    return fail(fmt::format("The MCP server is missing at {}. Run `bun run build:mcp`.", program.string()));
  return program;
}

Result<fs::path> mcp_client_config_path(std::string_view client) {
  // An empty or relative HOME would put the settings wherever the process
  // happens to run; it counts as no home at all.
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/' || !text::valid_utf8(home)) return fail("No home folder");
  if (client == "cursor") return fs::path(home) / ".cursor" / "mcp.json";
  if (client == "claude-desktop") {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base = config && config[0] == '/' ? fs::path(config) : fs::path(home) / ".config";
    return base / "Claude" / "claude_desktop_config.json";
  }
  return fail(fmt::format("Tessaly can't set up {} by itself.", client));
}

Status install_mcp_client(std::string_view client, bool on, const ServerPathFn& server) {
  auto path = mcp_client_config_path(client);
  if (!path) return fail(path.error());
  auto old_text = read_settings_text(*path);
  if (!old_text) return fail(old_text.error());
  json root = json::object();
  if (*old_text && !text::is_blank(**old_text)) {
    auto parsed = parse_settings(*path, **old_text);
    if (!parsed) return fail(parsed.error());
    root = std::move(*parsed);
  }
  std::optional<fs::path> program;
  if (on) {
    auto found = server();
    if (!found) return fail(found.error());
    program = std::move(*found);
  }
  if (!root.is_object()) return fail("The settings file isn't a JSON object.");
  if (!root.contains("mcpServers")) root["mcpServers"] = json::object();
  json& servers = root["mcpServers"];
  if (!servers.is_object()) return fail("mcpServers isn't a JSON object.");
  if (program) servers["tessaly"] = json{{"command", text::lossy_utf8(program->native())}};
  else servers.erase("tessaly");
  servers.erase("quorrel");

  std::string text = root.dump(2) + "\n";
  if (*old_text && **old_text == text) return ok();
  return write_settings(*path, *old_text, text);
}

Status install_mcp_client(std::string_view client, bool on) { return install_mcp_client(client, on, mcp_server_path); }

bool client_has_server_entry(std::string_view client) {
  auto path = mcp_client_config_path(client);
  if (!path) return false;
  auto text = read_settings_text(*path);
  if (!text || !*text) return false;
  json root = json::parse(**text, nullptr, /*allow_exceptions=*/false);
  return !root.is_discarded() && member_at(root, {"mcpServers", "tessaly"}) != nullptr;
}

json mcp_setup_status(const ServerPathFn& server) {
  auto program = server();
  json out = json::object();
  out["claudeDesktop"] = client_has_server_entry("claude-desktop");
  out["cursor"] = client_has_server_entry("cursor");
  out["server"] = program ? json(text::lossy_utf8(program->native())) : json(nullptr);
  return out;
}

json mcp_setup_status() { return mcp_setup_status(mcp_server_path); }

void refresh_mcp_clients(const ServerPathFn& server) {
  for (const char* client : kClients) {
    auto program = server();
    if (!program) continue;
    auto path = mcp_client_config_path(client);
    if (!path) continue;
    auto text = read_settings_text(*path);
    if (!text || !*text) continue;
    json root = json::parse(**text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) continue;
    const bool legacy = member_at(root, {"mcpServers", "quorrel"}) != nullptr;
    const json* command = member_at(root, {"mcpServers", "tessaly", "command"});
    bool rewrite = legacy;
    if (command && command->is_string())
      rewrite = rewrite || !same_path_components(command->get<std::string>(), *program);
    if (rewrite) (void)install_mcp_client(client, true, server);
  }
}

void refresh_mcp_clients() { refresh_mcp_clients(mcp_server_path); }

bool same_path_components(const fs::path& a, const fs::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

}  // namespace tessaly
