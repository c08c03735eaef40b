#pragma once
// The AI bridge: a Unix socket, mcp.sock in the library folder, on which
// tessaly-mcp asks its questions. Each connection carries one request line
// and gets one reply line (bridge_requests.h), then it is closed.
//
// Who may ask: only a peer whose user id is ours; any other connection is
// closed unanswered. The socket file is made owner-only inside the owner-only
// library folder. The access level an application is given is courtesy that
// tessaly-mcp applies: this socket answers every question it accepts in full.
//
// Connections: one thread reads requests and writes replies for every
// connection at once, so a client that is silent or slow holds no one up;
// another answers the requests read whole, one at a time, in the order they
// came.
//
// Life: McpBridge::start binds the socket and starts both threads; the
// object owns them. Letting go of it removes the socket file it made, closes
// every connection, and gives a request being answered a bounded time to
// finish.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/types.h>

#include "ai/bridge_limits.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

// Bounds on what one client may take of the bridge. A breach closes the
// connection without a reply.
struct BridgeLimits {
  // Bytes of the request line before its line feed.
  std::size_t max_request = kMaxBridgeRequestBytes;
  // From the accept to the line's end: one deadline, however the bytes trickle in.
  std::chrono::milliseconds read_deadline{5000};
  // For writing the reply to a client that reads slowly or not at all.
  std::chrono::milliseconds write_deadline{30000};
  // Open at once. At the cap a new client takes the place of a connection
  // still being read (the oldest that sent nothing, else the one that sent
  // least for its time: core/crowding.h); it waits in the listen backlog
  // only while every place holds a request being answered or its reply.
  std::size_t max_connections = 64;
  // How long letting go of the bridge waits for the connections being served.
  std::chrono::milliseconds stop_wait{3000};
};

class McpBridge {
 public:
  // Binds <folder>/mcp.sock and starts serving store. An existing file there
  // is removed only when it is a socket that refuses a connection (left by a
  // run that ended); a socket that answers belongs to another running Tessaly
  // on this library, and a file of another kind is not ours to remove.
  // A path too long for a socket address is bound through its folder
  // (core/unix_address.h).
  // Error: the one line that says why there is no bridge ("MCP socket: {}",
  // with bridge_path_too_long_text where the path cannot be bound at all, or
  // the bare error text when the mode could not be set); no socket file of
  // this start is left behind.
  static Result<std::unique_ptr<McpBridge>> start(std::shared_ptr<Store> store, const std::filesystem::path& folder,
                                                  const BridgeLimits& limits = {});

  ~McpBridge();
  McpBridge(const McpBridge&) = delete;
  McpBridge& operator=(const McpBridge&) = delete;

  const std::filesystem::path& socket_path() const { return path_; }

  struct State;

 private:
  McpBridge(std::shared_ptr<State> state, std::filesystem::path path, dev_t dev, ino_t ino);

  std::shared_ptr<State> state_;
  std::filesystem::path path_;
  dev_t dev_;
  ino_t ino_;
  std::thread io_thread_;
  std::thread answer_thread_;
};

// The start-up hook: McpBridge::start with the default limits; a bridge
// that cannot start writes its line to standard error, and start-up goes on.
std::unique_ptr<McpBridge> start_mcp_bridge(const std::shared_ptr<Store>& store, const std::filesystem::path& folder);

// Why the start-up hook's bridge is not serving ("MCP socket: ..."), so the
// settings screen can say why AI apps cannot connect; nullopt once it serves
// or when it was never started.
std::optional<std::string> mcp_bridge_problem();

}  // namespace tessaly
