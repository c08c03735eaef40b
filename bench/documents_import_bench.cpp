// Importing 1,000 files of 200 KiB against the least work any import must
// do: hashing, sealing and durably writing the same bytes in a loop.
#include <fstream>

#include "core/files.h"
#include "documents/import.h"
#include "documents_bench_library.h"
#include "keys/digest.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// Each timed pass imports 1,000 files of 204,800 bytes, about 195 MiB in all.
constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 200 * 1024;

// The two vectors run in parallel: contents[i] holds the bytes written to paths[i], so the
// baseline can work from memory without reading the files back.
struct Inputs {
  fs::path folder;
  std::vector<std::string> paths;
  std::vector<Bytes> contents;
};

// A function-local static, so both benchmarks and every round share one library, created on the
// first call.
BenchLibrary& library() {
  static BenchLibrary lib;
  return lib;
}

Inputs& inputs() {
  // Built once, on the first call, by an immediately invoked lambda; main calls inputs() before
  // registering anything, so writing the files is never timed.
  static Inputs in = [] {
    Inputs made;
    made.folder = library().root / "in";
    fs::create_directories(made.folder);
    for (int i = 0; i < kFiles; ++i) {
      Bytes bytes(kFileSize);
      fill_random(bytes);
      // Names run from "scan 0.pdf" to "scan 999.pdf" under the library root's "in" folder, each
      // with a space in it.
      std::string path = (made.folder / fmt::format("scan {}.pdf", i)).string();
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      made.paths.push_back(path);
      made.contents.push_back(std::move(bytes));
    }
    return made;
  }();
  return in;
}

// Empties the documents table and every stored file under the library folder's "files", so each
// pass starts from an empty library.
void clear_library() {
  auto& lib = library();
  lib.exec("delete from documents");
  for (const auto& e : fs::directory_iterator(lib.folder / "files")) fs::remove(e.path());
}

void import_ours(benchmark::State& state) {
  auto& in = inputs();
  for (auto _ : state) {
    state.PauseTiming();
    clear_library();
    state.ResumeTiming();
    auto result = import_documents(*library().store, in.paths);
    // Every one of the kFiles paths must come back as added, or the run stops.
    check(result.added.size() == kFiles, "import");
  }
}

// Per file: hash, seal with the store's file key, then write durably under a fresh uuid name; no
// database row is made. DoNotOptimize keeps the hash from being dropped.
void import_baseline(benchmark::State& state) {
  auto& in = inputs();
  auto& lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    clear_library();
    state.ResumeTiming();
    for (const auto& bytes : in.contents) {
      std::string hash = sha256_hex(bytes);
      auto sealed = seal(lib.store->keys().file_key, bytes);
      check(sealed.has_value(), "seal");
      check(write_file_durably(lib.folder / "files" / (new_uuid() + ".pdf"), *sealed).has_value(), "write");
      benchmark::DoNotOptimize(hash);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  inputs();
  // Five interleaved rounds, best of each: a single round swings with the
  // disk's sync latency, which both sides pay.
  for (int round = 0; round < 5; ++round) {
    // With Iterations(1), each registration is one pass; the loop registers five of each,
    // alternating, so the two sides share the same disk conditions.
    benchmark::RegisterBenchmark("import_baseline", import_baseline)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("import_ours", import_ours)->Unit(benchmark::kMillisecond)->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Higher is better: baseline 4,000 ms against ours 5,000 ms gives 0.80, just at the goal.
  double ratio = best_of(reporter, "import_baseline") / best_of(reporter, "import_ours");
  fmt::print("import_files of {} files of {} KiB: baseline/ours = {:.2f} (goal >= 0.8)\n", kFiles, kFileSize / 1024,
             ratio);
  return 0;
}
