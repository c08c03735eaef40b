#pragma once
// The MCP side of tessaly-mcp: newline-delimited JSON-RPC 2.0 on standard
// input and output.
//
//   initialize   -> the client's protocol revision when it is one we speak
//                   (else the newest), serverInfo "tessaly", tools
//   ping         -> {}
//   tools/list   -> search_library, read_page, library_overview
//   tools/call   -> hello to the bridge (the client's name and use), then the
//                   tool if the application's level allows it
//   other method -> -32601; an unparsable line, or one nested deeper than
//                   128 levels -> -32700
//   a batch      -> under 2025-03-26 only: an array of the replies
//
// Levels: "search" allows all three tools, "facts" only library_overview
// (its fact values and contact details masked), anything else none. They are
// courtesy towards well-behaved clients, not a boundary: the bridge answers
// any process of the same user in full.
//
// Every failure of a tool (refused, nothing found, the application not
// answering) is a tool result with isError and a sentence saying why.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/mcp_server/bridge_client.h"
#include "core/result.h"

namespace tessaly::mcp {

class McpServer {
 public:
  explicit McpServer(Bridge& bridge) : bridge_(bridge) {}

  // The reply line (with its line feed) to one input line; none for a
  // notification, a response or a blank line.
  std::optional<std::string> handle_line(std::string_view line);

  // The reply to a line too long to be read at all: a parse error.
  static std::string unreadable_line_reply();

 private:
  struct RpcError {
    int code;
    std::string message;
  };
  using Outcome = Expected<nlohmann::json, RpcError>;

  // The reply to one message; none for a notification or a response.
  std::optional<nlohmann::json> handle_message(const nlohmann::json& message);
  Outcome handle_request(const std::string& method, const nlohmann::json& params);
  Outcome call_tool(const nlohmann::json& params);
  // The application's level for this client, counting one use.
  Result<std::string> hello();

  Bridge& bridge_;
  std::optional<std::string> client_name_;
  // The revision agreed in initialize; empty before.
  std::string protocol_;
};

// The protocol revisions answered as asked; any other is answered with the first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
// The revision under which a line may carry a batch: a JSON array of
// messages, answered by an array of the replies (none for notifications).
inline constexpr std::string_view kBatchProtocolVersion = "2025-03-26";

}  // namespace tessaly::mcp
