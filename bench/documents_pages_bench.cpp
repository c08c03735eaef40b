// save_reading and remove_document in a library of 200,000 pages against the
// same in a library of 1,000 pages: replacing or removing one document's
// pages must not cost more as the library grows.
#include <fstream>

#include "documents/document.h"
#include "documents/pages.h"
#include "documents_bench_library.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

constexpr int kPagesEach = 100;
// 10 documents of 100 pages each, 1,000 pages.
constexpr int kSmallDocuments = 10;    // 1,000 pages
// 2,000 documents of 100 pages each, 200,000 pages.
constexpr int kLargeDocuments = 2000;  // 200,000 pages

// One measured library: the ids of its filler documents, the document each save replaces, and a
// counter that gives each iteration a fresh seed for its page text.
struct Sized {
  BenchLibrary lib;
  std::vector<std::string> ids;
  std::string target;
  int counter = 0;
};

const std::vector<std::string>& words() {
  // A 20,000-word vocabulary, shared by the filler pages and ten_pages.
  static auto w = vocabulary(20000, 5);
  return w;
}

// Builds one library per document count on first request and keeps it in the map; main asks for
// both sizes before registering, so filling is never timed.
Sized& sized(int documents) {
  static std::map<int, std::unique_ptr<Sized>> libraries;
  auto& slot = libraries[documents];
  if (!slot) {
    slot = std::make_unique<Sized>();
    slot->ids = fill_pages(slot->lib, documents, kPagesEach, 40, words());
    // The document every save_reading replaces: ten pages, as each save gives.
    slot->target = fill_pages(slot->lib, 1, 10, 40, words()).front();
  }
  return *slot;
}

// Deterministic per seed: word w of page p is vocabulary[(seed*31 + p*7 + w*13) % 20000]. For
// example, seed 1, page 0, word 2 gives index 57, so successive saves bring new text.
std::vector<std::string> ten_pages(int seed) {
  std::vector<std::string> pages;
  for (int p = 0; p < 10; ++p) {
    std::string text;
    for (int w = 0; w < 40; ++w) text += words()[(seed * 31 + p * 7 + w * 13) % words().size()] + " ";
    pages.push_back(text);
  }
  return pages;
}

// Each iteration replaces the target document's pages; only save_reading_pages is timed.
void save_reading(benchmark::State& state, int documents) {
  auto& s = sized(documents);
  for (auto _ : state) {
    state.PauseTiming();
    auto pages = ten_pages(s.counter++);
    state.ResumeTiming();
    check(save_reading_pages(*s.lib.store, s.target, pages, "text").has_value(), "save");
  }
}

// Setup (a document row, a one-byte stored file and ten pages) is untimed; only delete_document is
// measured.
void remove_document(benchmark::State& state, int documents) {
  auto& s = sized(documents);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh document with a stored file and ten pages to remove.
    std::string id = new_uuid();
    auto stored = s.lib.folder / "files" / (id + ".txt");
    std::ofstream(stored) << "x";
    s.lib.store->with_conn([&](Connection& c) {
      auto st = c.prepare(
          "insert into documents (id, title, file_name, size_bytes, sha256, stored_path) values (?1, 't', 'f', 1, "
          "?1, ?2)");
      st->bind(1, id).bind(2, stored.string());
      check(st->run().has_value(), "insert");
    });
    check(save_reading_pages(*s.lib.store, id, ten_pages(s.counter++), "text").has_value(), "pages");
    state.ResumeTiming();
    check(delete_document(*s.lib.store, id).has_value(), "remove");
  }
}

}  // namespace

int main(int argc, char** argv) {
  sized(kSmallDocuments);
  sized(kLargeDocuments);
  // Three rounds, each registering both operations at both sizes.
  for (int round = 0; round < 3; ++round) {
    for (int n : {kSmallDocuments, kLargeDocuments}) {
      std::string pages = std::to_string(n * kPagesEach);
      benchmark::RegisterBenchmark(("save_reading_at_" + pages).c_str(), save_reading, n)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.3);
      benchmark::RegisterBenchmark(("remove_document_at_" + pages).c_str(), remove_document, n)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.3);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // For each operation, the time at 200,000 pages over the time at 1,000. For example, 300 µs
  // against 100 µs gives 3.00, the limit of the goal.
  for (const char* op : {"save_reading", "remove_document"}) {
    double large = best_of(reporter, fmt::format("{}_at_{}", op, kLargeDocuments * kPagesEach));
    double small = best_of(reporter, fmt::format("{}_at_{}", op, kSmallDocuments * kPagesEach));
    fmt::print("{} at 200000 pages / at 1000 pages = {:.2f} (goal <= 3)\n", op, large / small);
  }
  return 0;
}
