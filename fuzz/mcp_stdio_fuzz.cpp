// Fuzz target: what an AI client writes to tessaly-mcp's standard input, one
// message a line, answered by McpServer against a bridge stand-in. The first
// line of the input is what the stand-in answers for search and snapshot, so
// odd rows reach the tools as well. Whatever the bytes, every reply is one
// line of JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/mcp_server/mcp_server.h"
#include "core/json_text.h"

namespace {

[[noreturn]] void broken() { __builtin_trap(); }

struct FakeBridge : tessaly::mcp::Bridge {
  nlohmann::json rows;
  tessaly::Result<nlohmann::json> ask(const nlohmann::json& request) override {
    const auto& method = request.at("method").get_ref<const std::string&>();
    if (method == "hello") return nlohmann::json("search");
    if (method == "page") return nlohmann::json("the page");
    if (rows.is_discarded()) return tessaly::fail(std::string(tessaly::mcp::kNotRunningText));
    return rows;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto first = input.find('\n');
  FakeBridge bridge;
  auto rows = parse_json_text(input.substr(0, first), kMaxOutsideJsonDepth);
  bridge.rows = rows ? std::move(*rows) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (first == std::string_view::npos) return 0;
  input.remove_prefix(first + 1);

  mcp::McpServer server(bridge);
  while (!input.empty()) {
    const auto end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    auto reply = server.handle_line(line);
    if (!reply) continue;
    if (reply->empty() || reply->back() != '\n' || reply->find('\n') != reply->size() - 1) broken();
    if (nlohmann::json::parse(*reply, nullptr, false).is_discarded()) broken();
  }
  return 0;
}
