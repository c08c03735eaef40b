// Search at 200,000 pages against the bare full-text statement run on the
// same database with the same match expression: one word, two words of
// which any may match, and a one-letter prefix.
#include "documents/pages.h"
#include "documents_bench_library.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// Two thousand documents of 100 pages each make the 200,000 pages named in the printed ratio.
constexpr int kDocuments = 2000;
constexpr int kPagesEach = 100;

// Filled once, on the first call, through the static initializer; every later call returns the
// same library. It uses the same vocabulary(20000, 99) call that queries() makes.
BenchLibrary& library() {
  static BenchLibrary lib;
  static bool filled = [] {
    fill_pages(lib, kDocuments, kPagesEach, 40, vocabulary(20000, 99));
    return true;
  }();
  (void)filled;
  return lib;
}

// When any is set, the baseline joins the terms with OR; otherwise it joins them with a space, so
// every term must match.
struct Query {
  const char* label;
  std::string text;
  bool any;
};

// Static, so the addresses of its elements stay valid; main passes &q to RegisterBenchmark, and
// the benchmarks read it later, during RunSpecifiedBenchmarks.
std::vector<Query>& queries() {
  static std::vector<Query> q = [] {
    auto words = vocabulary(20000, 99);
    return std::vector<Query>{{"one_word", words[17], false},
                              {"two_words_any", words[23] + " " + words[42], true},
                              {"one_letter_prefix", "k", false}};
  }();
  return q;
}

void search_ours(benchmark::State& state, const Query* q) {
  auto& lib = library();
  for (auto _ : state) {
    auto hits = search_pages(*lib.store, q->text, q->any);
    check(hits && !hits->empty(), q->label);
    benchmark::DoNotOptimize(hits);
  }
}

void search_baseline(benchmark::State& state, const Query* q) {
  auto& lib = library();
  auto terms = search_terms(q->text, q->any);
  std::string match;
  // The terms come from the same search_terms as ours. For example, terms {a, b} give "a OR b"
  // when any is set and "a b" otherwise.
  for (const auto& t : terms) match += (match.empty() ? "" : (q->any ? " OR " : " ")) + t;
  lib.store->with_conn([&](Connection& c) {
    // Prepared once, outside the timed loop, so only reset, bind and stepping are measured.
    auto stmt = c.prepare(
        "select p.document_id, d.title, p.page, snippet(pages, 2, '[[', ']]', ' \u2026 ', 14)\n"
        "                 from pages p join documents d on d.id = p.document_id\n"
        "                 where pages match ?1 order by rank limit 30");
    check(stmt.has_value(), "prepare");
    for (auto _ : state) {
      stmt->reset();
      stmt->bind(1, match);
      std::size_t rows = 0;
      while (stmt->step().value()) {
        // Reading column 3 asks for each row's snippet, so the excerpt work is part of the time,
        // as it is in ours.
        benchmark::DoNotOptimize(stmt->text(3));
        ++rows;
      }
      check(rows > 0, q->label);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Filled before registration, so the first timed run does not pay for building the library.
  library();
  // Each pair is registered three times, alternating baseline and ours; the ratio below takes
  // best_of over these repeats.
  for (int round = 0; round < 3; ++round) {
    for (const auto& q : queries()) {
      benchmark::RegisterBenchmark((std::string("baseline_") + q.label).c_str(), search_baseline, &q)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
      benchmark::RegisterBenchmark((std::string("ours_") + q.label).c_str(), search_ours, &q)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.3);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const auto& q : queries()) {
    double ratio =
        best_of(reporter, std::string("ours_") + q.label) / best_of(reporter, std::string("baseline_") + q.label);
    fmt::print("search {} at {} pages: ours/baseline = {:.2f} (goal <= 1.3)\n", q.label, kDocuments * kPagesEach,
               ratio);
  }
  return 0;
}
