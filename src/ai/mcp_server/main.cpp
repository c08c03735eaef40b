// tessaly-mcp: the MCP server that AI clients start to read the user's
// Tessaly library. MCP on standard input and output (one JSON-RPC message a
// line, nothing else on standard output); the library is asked through the
// running application's bridge socket. Ends with status 0 at end of input.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include "ai/mcp_server/bridge_client.h"
#include "ai/mcp_server/mcp_server.h"

namespace {

// One message may carry a long query but never more than this; a longer
// line is answered as unreadable and skipped.
constexpr std::size_t kMaxLine = std::size_t{8} << 20;

bool write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  // A client that goes away ends the output with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  tessaly::mcp::SocketBridge bridge(tessaly::mcp::bridge_socket_path());
  tessaly::mcp::McpServer server(bridge);

  auto answer = [&](std::string_view line) {
    if (auto reply = server.handle_line(line)) return write_all(*reply);
    return true;
  };

  std::string pending;
  bool skipping = false;  // inside a line that was too long
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      chunk.remove_prefix(end == std::string_view::npos ? chunk.size() : end + 1);
      if (!skipping) pending.append(piece);
      if (!skipping && pending.size() > kMaxLine) {
        skipping = true;
        pending.clear();
        if (!write_all(tessaly::mcp::McpServer::unreadable_line_reply())) return 0;
      }
      if (end == std::string_view::npos) break;
      if (!skipping && !answer(pending)) return 0;
      pending.clear();
      skipping = false;
    }
  }
  if (!skipping && !pending.empty()) (void)answer(pending);
  return 0;
}
