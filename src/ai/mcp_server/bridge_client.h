#pragma once
// tessaly-mcp's side of the bridge: one request line to mcp.sock in the
// library folder, one reply line back.
#include <chrono>
#include <cstddef>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tessaly::mcp {

// What the MCP server asks the application. The error is a sentence for the
// AI client: why there is no answer.
class Bridge {
 public:
  virtual ~Bridge() = default;
  // The reply's "ok" value.
  virtual Result<nlohmann::json> ask(const nlohmann::json& request) = 0;
};

// The socket of the library folder that the application would open: the
// folder named by TESSALY_DIR, else the application data folder.
Result<std::filesystem::path> bridge_socket_path();

class SocketBridge : public Bridge {
 public:
  struct Limits {
    // For the whole exchange, from connecting to the reply's line feed.
    std::chrono::milliseconds deadline{30000};
    std::size_t max_reply = std::size_t{64} << 20;
  };

  explicit SocketBridge(Result<std::filesystem::path> socket_path) : SocketBridge(std::move(socket_path), Limits{}) {}
  SocketBridge(Result<std::filesystem::path> socket_path, Limits limits)
      : path_(std::move(socket_path)), limits_(limits) {}

  Result<nlohmann::json> ask(const nlohmann::json& request) override;

 private:
  Result<std::filesystem::path> path_;
  Limits limits_;
};

// The sentence given for a request longer than the application reads.
inline constexpr std::string_view kRequestTooLongText =
    "The request is too long for Tessaly: it reads at most 1 MiB in one request.";

// The sentence given when the application does not answer at all.
inline constexpr std::string_view kNotRunningText =
    "Tessaly isn't answering: it is not running, or its library is locked. Open Tessaly, unlock the library if "
    "it asks, and try again.";

}  // namespace tessaly::mcp
