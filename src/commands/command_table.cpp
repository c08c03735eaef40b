/*
 * Formats, with fmt, the dispatcher's refusal texts naming the command and the key or field, and
 * implements the table's two lookups.
 */
#include "commands/command_table.h"

#include <fmt/format.h>

namespace tessaly {

std::string missing_state_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
      command);
}

std::string bytes_body_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// reader_message is the decoder's own error, placed after the colon.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reader_message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reader_message);
}

// Gives a pointer into the map, which stays valid while the table lives, or null for an unknown
// name.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

// The names come out in std::less order, because entries_ is a std::map.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

}  // namespace tessaly
