#pragma once
// What the AI bridge benchmarks share: a library of 20,000 pages with a
// bridge on it, one request over the socket as tessaly-mcp makes it, and
// percentiles of latencies.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ai/bridge_socket.h"
#include "documents_bench_library.h"

namespace tessaly::bench {

using Clock = std::chrono::steady_clock;

// 200 documents of 100 pages, 40 words a page from 5,000 words: each word is
// on some 150 pages, so a query of two gives a few hundred hits.
struct BridgeLibrary {
  BenchLibrary lib;
  std::vector<std::string> words = vocabulary(5000, 7);
  std::string query = words[11] + " " + words[12];
  std::unique_ptr<McpBridge> bridge;

  BridgeLibrary() {
    fill_pages(lib, 200, 100, 40, words);
    auto started = McpBridge::start(lib.store, lib.folder);
    check(started.has_value(), started ? "bridge" : started.error().text);
    bridge = std::move(*started);
  }
  std::filesystem::path socket() const { return lib.folder / "mcp.sock"; }
};

// One request line over a new connection, as tessaly-mcp sends it; the
// reply line, or empty when the exchange failed.
inline std::string ask_bridge(const std::filesystem::path& socket, std::string_view request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
      if (reply.back() == '\n') break;
    }
  }
  ::close(fd);
  return reply;
}

// The q-th quantile (0..1) of the latencies, in microseconds.
inline double quantile_us(std::vector<Clock::duration> latencies, double q) {
  check(!latencies.empty(), "no latencies");
  std::sort(latencies.begin(), latencies.end());
  std::size_t index = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1) + 0.5);
  return std::chrono::duration<double, std::micro>(latencies[index]).count();
}

}  // namespace tessaly::bench
