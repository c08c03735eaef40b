// cloud_record of a 200-page document (4 KB of ordinary text a page, a line
// break every 70 characters, under the record's budget) against sealing the
// same record bytes: what building the record adds to the sealing that any
// answer needs. Both seal the text where it lies, as the command does.
#include "cloud/cloud_record.h"
#include "documents_bench_library.h"
#include "keys/library_keys.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

constexpr int kPages = 200;
constexpr std::size_t kPageBytes = 4096;

// A view of the string's own bytes, with no copy; it is valid only while text lives and is
// unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Fixture {
  BenchLibrary lib;
  std::string id;
  std::string record;
};

Fixture& fixture() {
  // Built on first use and never freed, so every registered run shares one library and one record.
  static Fixture* f = [] {
    auto* f = new Fixture;
    auto words = vocabulary(3000, 23);
    std::vector<std::string> pages;
    // A fixed seed for the xorshift steps below, so the pages come out the same on every run.
    std::uint32_t x = 88172645u;
    for (int p = 0; p < kPages; ++p) {
      std::string text;
      std::size_t line = 0;
      while (text.size() < kPageBytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const std::string& w = words[x % words.size()];
        if (line + w.size() + 1 > 70) {
          text += '\n';
          line = 0;
        } else if (line) {
          text += ' ';
          ++line;
        }
        text += w;
        line += w.size();
      }
      // The loop can pass 4096 by up to one word, so the page is cut to exactly 4096 bytes, maybe
      // inside a word.
      text.resize(kPageBytes);
      pages.push_back(std::move(text));
    }
    // One document with no pages from fill_pages; the 200 pages are then saved on it.
    f->id = fill_pages(f->lib, 1, 0, 0, words).front();
    check(save_reading_pages(*f->lib.store, f->id, pages, "pdf").has_value(), "pages");
    auto record = build_document_record(*f->lib.store, f->id);
    check(record.has_value(), "record");
    // The record must not be cut, or the two runs would not be sealing the full text.
    check(record->find("\"pagesCut\":false") != std::string::npos, "under the budget");
    f->record = std::move(*record);
    return f;
  }();
  return *f;
}

void record_baseline(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Only the sealing of the record built once in the fixture is timed here.
    auto sealed = seal(f.lib.store->keys().record_key, as_bytes(f.record));
    check(sealed.has_value(), "seal");
    benchmark::DoNotOptimize(sealed->data());
  }
}

void record_ours(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Building the record each time, then sealing it as the baseline does, so the difference
    // between the two is the building.
    auto record = build_document_record(*f.lib.store, f.id);
    check(record.has_value(), "record");
    auto sealed = seal(f.lib.store->keys().record_key, as_bytes(*record));
    check(sealed.has_value(), "seal");
    benchmark::DoNotOptimize(sealed->data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  fixture();
  // Each pair is registered three times; best_of keeps the fastest run of each name.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("record_baseline", record_baseline)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
    benchmark::RegisterBenchmark("record_ours", record_ours)->Unit(benchmark::kMicrosecond)->MinTime(0.3);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fmt::print("cloud_record of {} pages of {} bytes ({} bytes of record): ours/sealing = {:.2f} (goal <= 8)\n", kPages,
             kPageBytes, fixture().record.size(),
             best_of(reporter, "record_ours") / best_of(reporter, "record_baseline"));
  return 0;
}
