// Fuzz target: one request line of the AI bridge, read as the bridge reads it
// up to where its statements would run: parsed, taken apart into what it
// asks, and a reply line written. Whatever the bytes, the line is a request
// or an unknown one, and the reply is one line of JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai/bridge_protocol.h"
#include "core/text.h"

namespace {

[[noreturn]] void broken() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
  if (line.size() > kMaxBridgeRequestBytes || !text::valid_utf8(line)) return 0;  // closed unanswered

  const nlohmann::json request = parse_bridge_request(line);
  const BridgeRequest asked = read_bridge_request(request);
  nlohmann::json reply;
  if (const auto* hello = std::get_if<bridge::Hello>(&asked)) {
    if (text::code_points(hello->name) > kMaxAiAppNameChars)
      reply = {{"error", kAppNameTooLongText}};
    else
      reply = {{"ok", hello->name}};
  } else if (const auto* search = std::get_if<bridge::Search>(&asked)) {
    reply = {{"ok", nlohmann::json::array({{{"snippet", search->query}}})}};
  } else if (const auto* page = std::get_if<bridge::Page>(&asked)) {
    reply = {{"ok", page->document_id + "#" + std::to_string(page->page)}};
  } else if (std::holds_alternative<bridge::Snapshot>(asked)) {
    reply = {{"ok", nlohmann::json::object()}};
  } else {
    if (request.is_object() && request.contains("method") && request["method"].is_string()) {
      const auto& method = request["method"].get_ref<const std::string&>();
      if (method == "hello" || method == "search" || method == "page" || method == "snapshot") broken();
    }
    reply = {{"error", kUnknownRequestText}};
  }
  const std::string out = bridge_reply_line(reply);
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) broken();
  return 0;
}
