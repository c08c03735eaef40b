#include "commands/call_parser.h"

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/text.h"

namespace tessaly {

namespace {

struct TooDeep {};

std::unexpected<CallError> refuse(const nlohmann::json& id, std::string text) {
  return std::unexpected(CallError{id, std::move(text)});
}

}  // namespace

std::expected<ParsedCall, CallError> parse_call(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > kMaxCallDepth) throw TooDeep{};
      return true;
    });
  } catch (const nlohmann::json::exception& e) {
    // Not only parse errors: a number too large for a double (1e400) is
    // refused with an out-of-range error from the same parser.
    std::string why = e.what();
    if (auto end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
    return refuse(nullptr, "The line is not JSON: " + why);
  } catch (const TooDeep&) {
    return refuse(nullptr, fmt::format("The line nests deeper than {} levels.", kMaxCallDepth));
  }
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
