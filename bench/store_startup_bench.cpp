// Start-up of a library of 10,000 sealed stored files against the least work
// any start must do: a keyed open of the same database, the list of stored
// paths, and the first six bytes of every stored file.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numeric>

#include "app/schema_additions.h"
#include "core/files.h"
#include "core/encoding.h"
#include "core/random.h"
#include "keys/digest.h"
#include "secrets/library_key.h"
#include "support/memory_store.h"
#include "store/open.h"
#include "store/startup.h"
#include "ratio_reporter.h"

namespace {

using namespace tessaly;
namespace fs = std::filesystem;

// Both benchmarks rely on this count: the baseline's last check requires exactly this many sealed
// headers.
constexpr int kDocuments = 10000;

// Setup and timing failures abort instead of reporting, so no figure is ever printed from a
// half-built library.
void check(bool ok, const std::string& what = "") {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

// A library built in a temporary directory with TESSALY_DIR pointed at its folder, so every
// start_library call finds the same database; the destructor removes the whole root.
struct Library {
  fs::path root;
  fs::path folder;
  MemoryCredentialStore credentials;
  std::string database_key;

  Library() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is passed as
    // writable data.
    std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    root = pattern;
    folder = root / "library";
    ::setenv("TESSALY_DIR", folder.c_str(), 1);

    MasterKey master;
    // A fixed master key whose bytes count up from 3, so every run derives the same keys.
    std::iota(master.begin(), master.end(), 3);
    check(save_library_key(credentials, master).has_value(), "key");
    auto keys = derive_library_keys(master);
    database_key = keys.database_key;

    // The first start makes the database and its schema.
    auto first = start_library(options());
    // The failure text is the start error's own text, or "outcome" when the start succeeded but
    // gave something other than an opened library.
    check(first && std::holds_alternative<OpenedLibrary>(*first), first ? "outcome" : first.error().text);
    auto store = std::get<OpenedLibrary>(*first).store;

    // All inserts run in a single transaction, so setup commits once.
    store->with_conn([&](Connection& conn) {
      check(conn.exec("begin").has_value());
      auto insert = conn.prepare(
          "insert into documents (id, title, file_name, mime, size_bytes, sha256, stored_path, status) "
          "values (?1, ?2, ?3, 'application/pdf', ?4, ?5, ?6, 'filed')");
      check(insert.has_value(), "prepare");
      for (int i = 0; i < kDocuments; ++i) {
        // Plaintext sizes cycle from 1024 to 4095 bytes: i=0 gives 1024, i=3071 gives 4095 and
        // i=3072 gives 1024 again.
        Bytes plain(1024 + static_cast<std::size_t>(i % 3072));
        fill_random(plain);
        std::string id = new_uuid();
        auto path = store->files_dir() / (id + ".pdf");
        auto sealed = seal(keys.file_key, plain);
        check(sealed && write_file_durably(path, *sealed).has_value(), "file");
        // The statement is reset before each row's bindings so it can run again.
        insert->reset();
        insert->bind(1, id).bind(2, "Document " + std::to_string(i)).bind(3, "scan " + std::to_string(i) + ".pdf");
        insert->bind(4, static_cast<std::int64_t>(plain.size())).bind(5, sha256_hex(plain)).bind(6, path.string());
        check(insert->run().has_value(), "insert");
      }
      check(conn.exec("commit").has_value());
    });
  }

  // What the application's start-up is given.
  StartupOptions options() {
    StartupOptions o;
    o.credentials = &credentials;
    o.hooks.schema_additions = module_schema_additions();
    return o;
  }

  ~Library() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Library& library() {
  // A function-local static is built on its first call and destroyed at exit, so the files are
  // removed only after every benchmark has run.
  static Library lib;
  return lib;
}

void start_ours(benchmark::State& state) {
  auto& lib = library();
  const auto start = lib.options();
  for (auto _ : state) {
    auto outcome = start_library(start);
    check(outcome && std::holds_alternative<OpenedLibrary>(*outcome), outcome ? "outcome" : outcome.error().text);
  }
}

// The least work a start must do: a keyed open, a check that the key opens the database, and each
// stored file's header prefix read and checked.
void start_baseline(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto conn = open_keyed(lib.folder / "tessaly.db", lib.database_key);
    check(conn && key_opens_database(*conn).has_value(), "open");
    auto paths = conn->prepare("select stored_path from documents");
    check(paths.has_value(), "paths");
    std::size_t sealed = 0;
    while (paths->step().value()) {
      auto head = read_prefix(paths->text(0), kSealedHeaderSize);
      // The bool adds 0 or 1, so sealed counts the files whose header is valid.
      sealed += head && has_sealed_header(*head);
    }
    check(sealed == kDocuments, "headers");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Building the library here keeps its setup out of the first benchmark's timing.
  library();  // built before any timing
  // Each name is registered three times, so the reporter sees three runs of each.
  for (int round = 0; round < 3; ++round) {
    // Alternating, so both see the same state of the machine and its caches.
    benchmark::RegisterBenchmark("start_baseline", start_baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("start_ours", start_ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // Ours over baseline: for example, 12 ms against 10 ms prints 1.20, the edge of the goal. If
  // either result is missing, nothing is printed and the exit status is still 0.
  auto ours = reporter.best_seconds.find("start_ours");
  auto base = reporter.best_seconds.find("start_baseline");
  if (ours != reporter.best_seconds.end() && base != reporter.best_seconds.end()) {
    fmt::print("start-up with {} stored files: ratio {:.2f} (goal <= 1.2)\n", kDocuments, ours->second / base->second);
  }
  return 0;
}
