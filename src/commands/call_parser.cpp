#include "commands/call_parser.h"

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tessaly {

namespace {

std::unexpected<CallError> refuse(const nlohmann::json& id, std::string text) {
  return std::unexpected(CallError{id, std::move(text)});
}

}  // namespace

Expected<ParsedCall, CallError> parse_call(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  auto read = parse_json_text(text, kMaxCallDepth);
  if (!read) {
    // Not only syntax: a number too large for a double (1e400) is refused
    // by the same reader.
    if (read.error().kind == JsonTextError::Kind::too_deep)
      return refuse(nullptr, fmt::format("The line nests deeper than {} levels.", kMaxCallDepth));
    return refuse(nullptr, "The line is not JSON: " + read.error().what);
  }
  nlohmann::json& message = *read;
  if (!message.is_object()) return refuse(nullptr, "A call must be a JSON object.");

  ParsedCall parsed;
  if (auto it = message.find("id"); it != message.end()) parsed.id = *it;
  const auto& id = parsed.id;

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return refuse(id, "A call needs \"cmd\", the command name as a string.");
  Call& call = parsed.call;
  call.cmd = cmd->get_ref<const std::string&>();

  if (auto raw = message.find("raw"); raw != message.end()) {
    std::optional<Bytes> bytes;
    if (raw->is_string()) bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) return refuse(id, "\"raw\" must be a base64 string.");
    call.body = std::move(*bytes);
  } else if (auto arguments = message.find("args"); arguments != message.end()) {
    call.body = std::move(*arguments);
  }

  if (auto headers = message.find("headers"); headers != message.end()) {
    if (!headers->is_object()) return refuse(id, "\"headers\" must be an object of strings.");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return refuse(id, "\"headers\" must be an object of strings.");
      call.headers[text::ascii_lower(name)] = value.get_ref<const std::string&>();
    }
  }
  return parsed;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found.", name); }

}  // namespace tessaly
