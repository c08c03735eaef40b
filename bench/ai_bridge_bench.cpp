// The bridge's search under many clients: one connection per request, as
// tessaly-mcp makes them, on a library of 20,000 pages. The baseline is the
// same request from a single client; with 32 clients the one Store mutex
// queues them, so a fair queue gives a p99 at most 32 times the single
// client's, and no request may wait far longer than the typical one.
#include <atomic>
#include <thread>

#include "ai_bench_support.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

struct Figures {
  double p50 = 0;
  double p99 = 0;
  std::size_t failed = 0;
  std::size_t hits = 0;
};

Figures run_clients(const BridgeLibrary& b, int clients, int requests_each) {
  const std::string request = "{\"method\":\"search\",\"query\":\"" + b.query + "\"}\n";
  std::vector<std::vector<Clock::duration>> latencies(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> failed{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      ready.fetch_add(1);
      while (ready.load() < clients) std::this_thread::yield();
      for (int i = 0; i < requests_each; ++i) {
        const auto began = Clock::now();
        std::string reply = ask_bridge(b.socket(), request);
        latencies[static_cast<std::size_t>(c)].push_back(Clock::now() - began);
        if (!reply.starts_with("{\"ok\":[{")) failed.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<Clock::duration> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  return Figures{quantile_us(all, 0.50), quantile_us(all, 0.99), failed.load(), 0};
}

}  // namespace

int main() {
  BridgeLibrary b;
  const auto hits = b.lib.store->with_conn([&](Connection& c) {
    auto stmt = c.prepare("select count(*) from pages where pages match ?1");
    stmt->bind(1, "\"" + b.words[11] + "\"* OR \"" + b.words[12] + "\"*");
    (void)stmt->step();
    return stmt->int64(0);
  });
  fmt::print("library: 20000 pages; query \"{}\" matches {} pages\n", b.query, hits);

  // Warm the page cache and the statement path once.
  (void)run_clients(b, 4, 50);
  Figures one{1e300, 1e300}, many{1e300, 1e300};
  std::size_t failed = 0;
  for (int round = 0; round < 3; ++round) {
    Figures f1 = run_clients(b, 1, 300);
    Figures f32 = run_clients(b, 32, 60);
    fmt::print("round {}: 1 client p50 {:.0f} us p99 {:.0f} us; 32 clients p50 {:.0f} us p99 {:.0f} us\n", round + 1,
               f1.p50, f1.p99, f32.p50, f32.p99);
    failed += f1.failed + f32.failed;
    // The fastest repetition of each, as the other benchmarks keep.
    if (f1.p99 < one.p99) one = f1;
    if (f32.p99 < many.p99) many = f32;
  }
  fmt::print("bridge search p99, 32 clients / 1 client = {:.1f} (goal <= 32)\n", many.p99 / one.p99);
  fmt::print("bridge search p99 / p50 at 32 clients = {:.2f} (goal <= 5)\n", many.p99 / many.p50);
  fmt::print("failed requests: {} (goal 0)\n", failed);
  return 0;
}
