#include "ai/bridge_protocol.h"

#include <cstdint>

#include "core/json_text.h"

namespace tessaly {

namespace {

using json = nlohmann::json;

std::string text_param(const json& request, const char* key, std::string_view missing) {
  auto it = request.find(key);
  if (it != request.end() && it->is_string()) return it->get<std::string>();
  return std::string(missing);
}

// A signed 64-bit integer, else 0: a number with a fraction or in floating
// form, or an integer past 2^63 - 1, counts as no page number at all.
std::int64_t page_param(const json& request) {
  auto it = request.find("page");
  if (it == request.end()) return 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

}  // namespace

json parse_bridge_request(std::string_view line) {
  // A byte-order mark is no JSON white space, whatever the parser would
  // let pass.
  if (line.starts_with("\xEF\xBB\xBF")) return nullptr;
  auto request = parse_json_text(line, kMaxBridgeRequestDepth);
  if (!request) return nullptr;
  return std::move(*request);
}

BridgeRequest read_bridge_request(const json& request) {
  if (!request.is_object()) return bridge::Unknown{};
  auto method = request.find("method");
  if (method == request.end() || !method->is_string()) return bridge::Unknown{};
  const auto& name = method->get_ref<const std::string&>();
  if (name == "hello") return bridge::Hello{text_param(request, "name", "unknown")};
  if (name == "search") return bridge::Search{text_param(request, "query", "")};
  if (name == "page") return bridge::Page{text_param(request, "documentId", ""), page_param(request)};
  if (name == "snapshot") return bridge::Snapshot{};
  return bridge::Unknown{};
}

std::string bridge_reply_line(const json& reply) {
  // Every text in a reply came through lossy_utf8 or a parsed request, so
  // the strict handler never fires; replace is only the safe default.
  std::string line = reply.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  return line;
}

}  // namespace tessaly
