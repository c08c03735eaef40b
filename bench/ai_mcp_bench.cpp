// A search_library call through tessaly-mcp (JSON-RPC on its standard
// streams, then hello and search over the bridge socket) against the same
// two requests sent straight to the socket, on a library of 20,000 pages.
// What tessaly-mcp adds is its pipes, parsing and the result's two copies.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "ai/ai_apps.h"
#include "ai_bench_support.h"

// Passed to posix_spawn so the child gets this process's environment, including the TESSALY_DIR
// set just before the spawn.
extern char** environ;

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// tessaly-mcp beside tessaly-headless: build/src/app, seen from build/bench.
std::filesystem::path mcp_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "tessaly-mcp";
}

// Runs tessaly-mcp with a pipe on its standard input and one on its standard output; send writes
// whole request lines, line returns one reply line, and the destructor ends the child.
class McpProcess {
 public:
  explicit McpProcess(const std::filesystem::path& library) {
    int to_child[2], from_child[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 actions give the child its
    // own copies on 0 and 1, which do not carry the flag.
    check(::pipe2(to_child, O_CLOEXEC) == 0 && ::pipe2(from_child, O_CLOEXEC) == 0, "pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    ::setenv("TESSALY_DIR", library.c_str(), 1);
    std::string program = mcp_program().string();
    char* argv[] = {program.data(), nullptr};
    // The child's environment is read from environ at this call, so the setenv above must come
    // first.
    check(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) == 0, "spawn " + program);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  // Closing in_ first gives the child end of input so that it can exit; waiting before that could
  // block forever.
  ~McpProcess() {
    ::close(in_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(out_);
  }

  // write may take fewer bytes than asked, so the loop writes until the whole line is gone; an
  // error or a zero write aborts the run.
  void send(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(in_, rest.data(), rest.size());
      check(n > 0, "write to tessaly-mcp");
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Returns the next line without its newline; bytes past that newline stay in buffered_ for the
  // next call, so a read that brings more than one line loses nothing.
  std::string line() {
    for (;;) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string out = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return out;
      }
      char buffer[65536];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      // Zero or an error here means tessaly-mcp closed its output or exited.
      check(n > 0, "tessaly-mcp ended");
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

}  // namespace

int main() {
  BridgeLibrary b;
  // Gives the app named bench the search level, which the direct hello below must then report as
  // {"ok":"search"}.
  check(set_ai_app_level(*b.lib.store, "bench", "search").has_value(), "level");

  McpProcess mcp(b.lib.folder);
  mcp.send(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
           R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
           "\n");
  // The initialize reply must name tessaly before any tool call is sent.
  check(mcp.line().find("\"tessaly\"") != std::string::npos, "initialize");
  mcp.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");

  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_library",)"
                           R"("arguments":{"query":")" +
                           b.query + "\"}}}\n";
  const std::string hello = "{\"method\":\"hello\",\"name\":\"bench\"}\n";
  const std::string search = "{\"method\":\"search\",\"query\":\"" + b.query + "\"}\n";

  std::vector<Clock::duration> through_mcp, direct;
  // The first 50 rounds warm both paths and are not kept, leaving 550 samples on each side.
  for (int i = 0; i < 600; ++i) {
    // Interleaved, so both meet the same machine.
    auto began = Clock::now();
    mcp.send(call);
    std::string reply = mcp.line();
    if (i >= 50) through_mcp.push_back(Clock::now() - began);
    check(reply.find("\"structuredContent\":{\"hits\":[{") != std::string::npos,
          "search_library: " + reply.substr(0, 200));

    // The direct side sends the same two requests, hello then search, each on its own connection.
    began = Clock::now();
    std::string level = ask_bridge(b.socket(), hello);
    std::string hits = ask_bridge(b.socket(), search);
    if (i >= 50) direct.push_back(Clock::now() - began);
    check(level == "{\"ok\":\"search\"}\n" && hits.starts_with("{\"ok\":[{"), "direct");
  }
  const double ours = quantile_us(through_mcp, 0.5);
  const double base = quantile_us(direct, 0.5);
  fmt::print("search_library through tessaly-mcp p50 {:.0f} us; hello + search on the socket p50 {:.0f} us\n", ours,
             base);
  fmt::print("tessaly-mcp round trip / direct requests at p50 = {:.2f} (goal <= 1.3)\n", ours / base);
  return 0;
}
