// The worst searches against the same searches on ordinary pages: one word
// that matches 300,000 times on one 8 MB page (a bank statement saved as a
// single page), and a query of 100,000 words, each run on a library holding
// the text as that one page and, as the baseline, on a library holding the
// same text spread over 2,000 pages.
#include "documents/pages.h"
#include "documents_bench_library.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// There are 300,000 lines of about 26 bytes, each holding "payment" once. That makes 300,000
// matches in roughly 7.8 MB.
constexpr int kLines = 300000;
// 300,000 lines over 2,000 pages gives 150 lines a page, and 2,000 / 100 gives 20 documents.
constexpr int kSpreadPages = 2000;
constexpr int kPagesPerDocument = 100;

const std::vector<std::string>& words() {
  static const auto w = vocabulary(20000, 7);
  return w;
}

// Statement lines of about 26 bytes, each with "payment" once.
const std::vector<std::string>& lines() {
  // A fixed seed keeps the statement text the same on every run.
  static const auto l = [] {
    std::vector<std::string> out;
    out.reserve(kLines);
    std::uint32_t x = 42;
    auto next = [&] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    for (int i = 0; i < kLines; ++i) {
      // Each line is a day from 1 to 31, a vocabulary word, "payment" and an amount from -0.00 to
      // -499.99. For example, "07,word,payment,-123.45\n".
      out.push_back(fmt::format("{:02},{},payment,-{}.{:02}\n", next() % 31 + 1, words()[next() % words().size()],
                                next() % 500, next() % 100));
    }
    return out;
  }();
  return l;
}

void add_document(BenchLibrary& lib, const std::string& id, const std::vector<std::string>& pages) {
  // The document row goes in first, with the id reused for its text columns, and its pages are
  // then saved under that id.
  lib.store->with_conn([&](Connection& c) {
    auto doc = c.prepare(
        "insert into documents (id, title, file_name, size_bytes, sha256, stored_path, status) "
        "values (?1, ?1, ?1, 1, ?1, ?1, 'read')");
    check(doc && doc->bind(1, id).run().has_value(), "document");
  });
  check(save_reading_pages(*lib.store, id, pages, "text").has_value(), "pages");
}

BenchLibrary& one_page() {
  static BenchLibrary lib;
  static bool filled = [] {
    std::string page;
    // The whole statement, concatenated, becomes one page of one document.
    for (const auto& line : lines()) page += line;
    add_document(lib, "statement", {page});
    return true;
  }();
  (void)filled;
  return lib;
}

BenchLibrary& spread() {
  static BenchLibrary lib;
  static bool filled = [] {
    // Each page takes consecutive lines, so both libraries hold the same text. For example, d=1,
    // p=3 starts at line (1*100+3)*150 = 15450.
    const int per_page = kLines / kSpreadPages;
    for (int d = 0; d < kSpreadPages / kPagesPerDocument; ++d) {
      std::vector<std::string> pages;
      for (int p = 0; p < kPagesPerDocument; ++p) {
        std::string page;
        const int first = (d * kPagesPerDocument + p) * per_page;
        for (int l = first; l < first + per_page; ++l) page += lines()[static_cast<std::size_t>(l)];
        pages.push_back(std::move(page));
      }
      add_document(lib, fmt::format("part{}", d), pages);
    }
    return true;
  }();
  (void)filled;
  return lib;
}

struct Query {
  const char* label;
  std::string text;
  bool any;
};

std::vector<Query>& queries() {
  static std::vector<Query> q = [] {
    // 100,000 words of the statement's own, as a pasted text would be.
    std::string pasted;
    std::uint32_t x = 99;
    for (int i = 0; i < 100000; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      if (i) pasted += ' ';
      // Every tenth word is "payment", 10,000 in all; the rest are vocabulary words. The query
      // runs with any set, so any word may match.
      pasted += i % 10 == 0 ? std::string("payment") : words()[x % words().size()];
    }
    return std::vector<Query>{{"common_word", "payment", false}, {"query_of_100000_words", pasted, true}};
  }();
  return q;
}

// The library comes in as a function pointer, so one benchmark body serves both the one-page and
// the spread library.
void search(benchmark::State& state, BenchLibrary* (*library)(), const Query* q) {
  auto& lib = *library();
  for (auto _ : state) {
    auto hits = search_pages(*lib.store, q->text, q->any);
    check(hits && !hits->empty(), q->label);
    benchmark::DoNotOptimize(hits);
  }
}

BenchLibrary* one_page_library() { return &one_page(); }
BenchLibrary* spread_library() { return &spread(); }

}  // namespace

int main(int argc, char** argv) {
  // Both libraries are built before any timing.
  one_page();
  spread();
  for (int round = 0; round < 3; ++round) {
    for (const auto& q : queries()) {
      benchmark::RegisterBenchmark((std::string("baseline_2000_pages_") + q.label).c_str(), search, spread_library, &q)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
      benchmark::RegisterBenchmark((std::string("one_8MB_page_") + q.label).c_str(), search, one_page_library, &q)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& q : queries()) {
    // Above 1, the single 8 MB page is slower than the same text spread over 2,000 pages; the goal
    // allows up to 3 times.
    double ratio = best_of(reporter, std::string("one_8MB_page_") + q.label) /
                   best_of(reporter, std::string("baseline_2000_pages_") + q.label);
    fmt::print("search {} on one 8 MB page / on 2,000 pages = {:.2f} (goal <= 3)\n", q.label, ratio);
  }
  return 0;
}
