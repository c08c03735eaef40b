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
#include "core/result.h"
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

// The user's settings as written: members in their order, a key given twice
// kept twice, and every number that is not a plain 64-bit integer kept as
// its text (as a binary value of subtype kNumberText, which JSON text never
// yields), so that a rewrite changes only the entries managed here.
using Settings = nlohmann::ordered_json;
using SettingsMembers = Settings::object_t::Container;
constexpr std::uint8_t kNumberText = 0x4e;

class SettingsReader final : public nlohmann::json_sax<Settings> {
 public:
  Settings root;
  std::string error;

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(number_integer_t value) override { return add(value); }
  bool number_unsigned(number_unsigned_t value) override { return add(value); }
  bool number_float(number_float_t, const string_t& text) override {
    return add(Settings::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberText));
  }
  bool string(string_t& value) override { return add(std::move(value)); }
  bool binary(binary_t& value) override { return add(Settings::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Settings::object()); }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Settings::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    error = what;
    return false;
  }

 private:
  Settings* add(Settings value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Settings& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    auto& members = static_cast<SettingsMembers&>(parent.get_ref<Settings::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool open(Settings container) {
    if (open_.size() >= kMaxSettingsDepth) {
      error = "it is nested too deeply";
      return false;
    }
    open_.push_back(add(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Settings*> open_;
  std::string key_;
};

// The settings text read as written, or the reader's description of why not
// (it names the line and column). Nesting past kMaxSettingsDepth is refused
// while reading: writing the file again recurses once per level.
Expected<Settings, std::string> read_settings(std::string_view text) {
  SettingsReader reader;
  if (!Settings::sax_parse(text, &reader)) return std::unexpected(std::move(reader.error));
  return std::move(reader.root);
}

// The member a client reads for key: of a key given twice, the last.
Settings* last_member(Settings& object, std::string_view key) {
  Settings* found = nullptr;
  for (auto& [name, value] : static_cast<SettingsMembers&>(object.get_ref<Settings::object_t&>()))
    if (name == key) found = &value;
  return found;
}

const Settings* member_at(const Settings& root, std::initializer_list<const char*> keys) {
  const Settings* at = &root;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    at = last_member(const_cast<Settings&>(*at), key);
    if (!at) return nullptr;
  }
  return at;
}

// A member's key is const, so members are dropped by moving the rest.
template <class Keep>
void keep_members(Settings& object, Keep keep) {
  auto& members = static_cast<SettingsMembers&>(object.get_ref<Settings::object_t&>());
  SettingsMembers kept;
  kept.reserve(members.size());
  for (auto& member : members)
    if (keep(member)) kept.emplace_back(member.first, std::move(member.second));
  members.swap(kept);
}

// Sets key to value where the last such member stands (at the end when there
// is none) and drops the members that repeat it.
void put_member(Settings& object, const std::string& key, Settings value) {
  auto& members = static_cast<SettingsMembers&>(object.get_ref<Settings::object_t&>());
  Settings* last = last_member(object, key);
  if (!last) {
    members.emplace_back(key, std::move(value));
    return;
  }
  *last = std::move(value);
  keep_members(object, [&](const auto& member) { return member.first != key || &member.second == last; });
}

void erase_members(Settings& object, const std::string& key) {
  keep_members(object, [&](const auto& member) { return member.first != key; });
}

// Two spaces a level, "key": value, {} and [] when empty, strings escaped as
// JSON does (characters outside ASCII as they are), numbers as they came.
void write_settings_value(const Settings& value, std::size_t indent, std::string& out) {
  auto text_of = [](const Settings& v) { return v.dump(-1, ' ', false, Settings::error_handler_t::replace); };
  if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kNumberText) {
    const auto& bytes = value.get_binary();
    out.append(bytes.begin(), bytes.end());
    return;
  }
  if (!value.is_structured() || value.empty()) {
    out += text_of(value);
    return;
  }
  const bool object = value.is_object();
  out += object ? "{\n" : "[\n";
  bool first = true;
  auto next = [&] {
    if (!first) out += ",\n";
    first = false;
    out.append(indent + 2, ' ');
  };
  if (object) {
    for (const auto& [key, member] : static_cast<const SettingsMembers&>(value.get_ref<const Settings::object_t&>())) {
      next();
      out += text_of(Settings(key));
      out += ": ";
      write_settings_value(member, indent + 2, out);
    }
  } else {
    for (const auto& element : value) {
      next();
      write_settings_value(element, indent + 2, out);
    }
  }
  out += '\n';
  out.append(indent, ' ');
  out += object ? '}' : ']';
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
  Settings root = Settings::object();
  if (*old_text && !text::is_blank(**old_text)) {
    auto parsed = read_settings(**old_text);
    if (!parsed) return fail(read_error(*path, parsed.error()));
    root = std::move(*parsed);
  }
  std::optional<fs::path> program;
  if (on) {
    auto found = server();
    if (!found) return fail(found.error());
    program = std::move(*found);
  }
  if (!root.is_object()) return fail("The settings file isn't a JSON object.");
  Settings* servers = last_member(root, "mcpServers");
  if (!servers) {
    put_member(root, "mcpServers", Settings::object());
    servers = last_member(root, "mcpServers");
  }
  if (!servers->is_object()) return fail("mcpServers isn't a JSON object.");
  if (program)
    put_member(*servers, "tessaly", Settings{{"command", text::lossy_utf8(program->native())}});
  else
    erase_members(*servers, "tessaly");
  erase_members(*servers, "quorrel");

  std::string text;
  write_settings_value(root, 0, text);
  text += '\n';
  if (*old_text && **old_text == text) return ok();
  return write_settings(*path, *old_text, text);
}

Status install_mcp_client(std::string_view client, bool on) { return install_mcp_client(client, on, mcp_server_path); }

bool client_has_server_entry(std::string_view client) {
  auto path = mcp_client_config_path(client);
  if (!path) return false;
  auto text = read_settings_text(*path);
  if (!text || !*text) return false;
  auto root = read_settings(**text);
  return root && member_at(*root, {"mcpServers", "tessaly"}) != nullptr;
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
    auto root = read_settings(**text);
    if (!root) continue;
    const bool legacy = member_at(*root, {"mcpServers", "quorrel"}) != nullptr;
    const Settings* command = member_at(*root, {"mcpServers", "tessaly", "command"});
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
