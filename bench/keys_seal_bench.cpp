// Sealing and opening whole items against bare AES-256-GCM on the same data.
// The baseline keeps one prepared context and does only the work no sealing
// can avoid: a new buffer for each item it makes (the item is handed back, so
// it cannot be reused), or, for a stored file opened where it lies, none. The
// ratio shows what the item format, the fresh nonce and the per-call context
// cost on top.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <string>

#include "core/random.h"
#include "keys/library_keys.h"
#include "ratio_reporter.h"

namespace {

using namespace tessaly;

constexpr std::size_t kMiB = 1024 * 1024;

MasterKey bench_master() {
  MasterKey m;
  std::iota(m.begin(), m.end(), 7);
  return m;
}

const LibraryKeys& keys() {
  static const LibraryKeys k = derive_library_keys(bench_master());
  return k;
}

std::array<std::uint8_t, 32> raw_key() { return derive_sub_key(bench_master(), "files"); }

Bytes plain_of(std::size_t n) {
  Bytes b(n);
  fill_random(b);
  return b;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void seal_ours(benchmark::State& state) {
  Bytes plain = plain_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto item = seal(keys().file_key, plain);
    check(item.has_value());
    benchmark::DoNotOptimize(item->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void open_ours(benchmark::State& state) {
  Bytes item = *seal(keys().file_key, plain_of(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    auto plain = open_sealed(keys().file_key, item);
    check(plain.has_value());
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (item.size() - kSealedOverhead)));
}

// A stored file as it is read: the whole sealed item in a buffer handed over
// to the call, which opens it where it lies. Making that buffer is the read's
// cost, not the opening's, so it happens with the clock stopped.
void open_file_ours(benchmark::State& state) {
  Bytes item = *seal(keys().file_key, plain_of(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    state.PauseTiming();
    Bytes content = item;
    state.ResumeTiming();
    auto plain = open_file_bytes(keys(), std::move(content));
    check(plain.has_value());
    benchmark::DoNotOptimize(plain->data());
    state.PauseTiming();
    plain = Bytes();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (item.size() - kSealedOverhead)));
}

struct Baseline {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::uint8_t nonce[12] = {};
  std::uint8_t tag[16] = {};
  explicit Baseline(bool encrypt) {
    auto key = raw_key();
    check(EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1);
  }
  ~Baseline() { EVP_CIPHER_CTX_free(ctx); }
};

// Fresh memory for every output, as a sealing or opening that hands back a new
// buffer must have; left unfilled, so the baseline pays only for the pages.
std::unique_ptr<std::uint8_t[]> fresh_buffer(std::size_t n) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n]);
}

void seal_baseline(benchmark::State& state) {
  Bytes plain = plain_of(static_cast<std::size_t>(state.range(0)));
  Baseline b(true);
  for (auto _ : state) {
    auto item = fresh_buffer(plain.size() + kSealedOverhead);
    std::uint8_t* cipher = item.get() + kSealedOverhead - 16;
    int n = 0, m = 0;
    check(EVP_EncryptInit_ex(b.ctx, nullptr, nullptr, nullptr, b.nonce) == 1);
    check(EVP_EncryptUpdate(b.ctx, cipher, &n, plain.data(), static_cast<int>(plain.size())) == 1);
    check(EVP_EncryptFinal_ex(b.ctx, cipher + n, &m) == 1);
    check(EVP_CIPHER_CTX_ctrl(b.ctx, EVP_CTRL_GCM_GET_TAG, 16, cipher + plain.size()) == 1);
    benchmark::DoNotOptimize(item.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

// Ciphertext and tag of `size` bytes under the baseline's key and nonce.
Bytes baseline_item(std::size_t size) {
  Bytes plain = plain_of(size);
  Bytes item(size + 16);
  Baseline e(true);
  int n = 0, m = 0;
  check(EVP_EncryptInit_ex(e.ctx, nullptr, nullptr, nullptr, e.nonce) == 1);
  check(EVP_EncryptUpdate(e.ctx, item.data(), &n, plain.data(), static_cast<int>(size)) == 1);
  check(EVP_EncryptFinal_ex(e.ctx, item.data() + n, &m) == 1);
  check(EVP_CIPHER_CTX_ctrl(e.ctx, EVP_CTRL_GCM_GET_TAG, 16, item.data() + size) == 1);
  return item;
}

void decrypt(Baseline& b, std::uint8_t* out, const std::uint8_t* cipher, std::size_t size) {
  std::uint8_t tag[16];
  std::memcpy(tag, cipher + size, 16);
  int n = 0, m = 0;
  check(EVP_DecryptInit_ex(b.ctx, nullptr, nullptr, nullptr, b.nonce) == 1);
  check(EVP_DecryptUpdate(b.ctx, out, &n, cipher, static_cast<int>(size)) == 1);
  check(EVP_CIPHER_CTX_ctrl(b.ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1);
  check(EVP_DecryptFinal_ex(b.ctx, out + n, &m) == 1);
}

void open_baseline(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0));
  Bytes item = baseline_item(size);
  Baseline b(false);
  for (auto _ : state) {
    auto plain = fresh_buffer(size);
    decrypt(b, plain.get(), item.data(), size);
    benchmark::DoNotOptimize(plain.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// A stored file is opened inside the buffer it was read into: no new buffer,
// and the copy that stands for the read happens with the clock stopped.
void open_file_baseline(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0));
  Bytes item = baseline_item(size);
  Baseline b(false);
  for (auto _ : state) {
    state.PauseTiming();
    Bytes content = item;
    state.ResumeTiming();
    decrypt(b, content.data(), content.data(), size);
    benchmark::DoNotOptimize(content.data());
    state.PauseTiming();
    content = Bytes();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

int main(int argc, char** argv) {
  for (std::int64_t size : {std::int64_t{1} * kMiB, std::int64_t{64} * kMiB}) {
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> runs[] = {
        {"seal_ours", seal_ours},           {"seal_baseline", seal_baseline},
        {"open_ours", open_ours},           {"open_baseline", open_baseline},
        {"open_file_ours", open_file_ours}, {"open_file_baseline", open_file_baseline}};
    for (auto [name, fn] : runs) {
      benchmark::RegisterBenchmark(name, fn)->Arg(size)->Repetitions(12)->MinTime(0.1)->Unit(benchmark::kMillisecond);
    }
  }
  // Other work on the machine comes and goes; interleaving the repetitions of
  // all runs and keeping the fastest of each compares like with like.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  for (const char* op : {"seal", "open", "open_file"}) {
    for (std::int64_t size : {std::int64_t{1}, std::int64_t{64}}) {
      std::string arg = std::to_string(size * static_cast<std::int64_t>(kMiB));
      auto ours = reporter.best_seconds.find(fmt::format("{}_ours/{}", op, arg));
      auto base = reporter.best_seconds.find(fmt::format("{}_baseline/{}", op, arg));
      if (ours == reporter.best_seconds.end() || base == reporter.best_seconds.end()) continue;
      // Same bytes each side, so the throughput ratio is the inverse time ratio.
      fmt::print("{} {}MiB: ratio {:.2f} (goal >= 0.9)\n", op, size, base->second / ours->second);
    }
  }
  return 0;
}
