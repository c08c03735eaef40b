// list_documents at 20,000 documents and 2,000 folders against a bare select
// of the same rows in the same order. Half the documents are filed, a
// quarter carry a suggestion whose folder may or may not exist.
#include "documents/document.h"
#include "documents_bench_library.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// 20,000 documents spread over 2,000 folders.
constexpr int kDocuments = 20000;
constexpr int kFolders = 2000;

BenchLibrary& library() {
  static BenchLibrary lib;
  // Fills the library once, on the first call; the static flag forces the lambda to run, and main
  // calls library() before registering, so the inserts are never timed.
  static bool filled = [] {
    lib.store->with_conn([&](Connection& c) {
      // All inserts run in one transaction, committed after the last document.
      check(c.exec("begin").has_value());
      auto folder = c.prepare("insert into folders (id, area, name) values (?1, ?2, ?3)");
      std::vector<std::string> folder_ids;
      for (int f = 0; f < kFolders; ++f) {
        folder_ids.push_back(new_uuid());
        folder->reset();
        // Folder areas cycle through "Area 0" to "Area 19"; names are "Folder 0" to "Folder 1999".
        folder->bind(1, folder_ids.back()).bind(2, fmt::format("Area {}", f % 20)).bind(3, fmt::format("Folder {}", f));
        check(folder->run().has_value(), "folder");
      }
      // The id bound to ?1 also fills sha256 and stored_path, so those are unique per row.
      auto doc = c.prepare(
          "insert into documents (id, title, file_name, mime, size_bytes, sha256, stored_path, status, added_at, "
          "folder_id, filing, suggested_area, suggested_folder, suggestion_reason, area, doc_type, text_method, "
          "page_count) values (?1, ?2, ?3, 'application/pdf', 1000, ?1, ?1, 'filed', ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
          "'letter', 'pdf', 3)");
      for (int d = 0; d < kDocuments; ++d) {
        doc->reset();
        doc->bind(1, new_uuid()).bind(2, fmt::format("Document {}", d)).bind(3, fmt::format("scan {}.pdf", d));
        // Day is 1 + d % 28, and minute and second together are d % 3600. For example, d = 61
        // gives day 6, minute 01, second 01. Matching both day and d % 3600 repeats only every
        // 25,200 rows, so no two of the 20,000 share a time.
        doc->bind(4, fmt::format("2024-01-{:02}T10:{:02}:{:02}Z", 1 + d % 28, d % 60, (d / 60) % 60));
        // Even d (half the rows): filed in folder_ids[d % 2000] as confirmed, with no suggestion.
        if (d % 2 == 0) {
          doc->bind(5, folder_ids[static_cast<std::size_t>(d) % folder_ids.size()]).bind(6, "confirmed");
          doc->bind(7, std::nullopt).bind(8, std::nullopt).bind(9, std::nullopt);
        } else if (d % 4 == 1) {
          doc->bind(5, std::nullopt).bind(6, "suggested");
          doc->bind(7, fmt::format("area {}", d % 20)).bind(8, fmt::format("FOLDER {}", d % (2 * kFolders)));
          doc->bind(9, "because");
        } else {
          doc->bind(5, std::nullopt).bind(6, std::nullopt).bind(7, std::nullopt).bind(8, std::nullopt);
          doc->bind(9, std::nullopt);
        }
        doc->bind(10, fmt::format("Area {}", d % 20));
        check(doc->run().has_value(), "document");
      }
      check(c.exec("commit").has_value());
    });
    return true;
  }();
  (void)filled;
  return lib;
}

void list_ours(benchmark::State& state) {
  for (auto _ : state) {
    auto docs = list_documents(*library().store);
    // Every inserted document must come back.
    check(docs && docs->size() == kDocuments, "list");
    benchmark::DoNotOptimize(docs);
  }
}

// The command's answer, as list_documents gives it to the shell.
void list_ours_json(benchmark::State& state) {
  for (auto _ : state) {
    auto text = list_documents_json(*library().store);
    // A floor of 400 bytes of answer per document, 8,000,000 in all.
    check(text && text->size() > kDocuments * 400, "list");
    benchmark::DoNotOptimize(text);
  }
}

// Uses one connection for the whole run, but prepares the query on each iteration. It reads the
// same 16 columns, as text, in the order list_documents is measured against.
void list_baseline(benchmark::State& state) {
  library().store->with_conn([&](Connection& c) {
    for (auto _ : state) {
      auto stmt = c.prepare(
          "select id, title, file_name, mime, size_bytes, area, doc_type, status, added_at, text_method, page_count, "
          "folder_id, filing, suggested_area, suggested_folder, suggestion_reason from documents "
          "order by added_at desc, title");
      check(stmt.has_value(), "prepare");
      std::vector<std::string> cells;
      // 320,000 cells reserved up front, so vector growth stays out of the timing.
      cells.reserve(kDocuments * 16);
      while (stmt->step().value()) {
        for (int i = 0; i < 16; ++i) cells.push_back(stmt->text(i));
      }
      check(cells.size() == kDocuments * 16, "rows");
      benchmark::DoNotOptimize(cells);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  library();
  // Three interleaved rounds; each registration runs for at least 0.3 s.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("list_baseline", list_baseline)->Unit(benchmark::kMillisecond)->MinTime(0.3);
    benchmark::RegisterBenchmark("list_ours", list_ours)->Unit(benchmark::kMillisecond)->MinTime(0.3);
    benchmark::RegisterBenchmark("list_ours_json", list_ours_json)->Unit(benchmark::kMillisecond)->MinTime(0.3);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Both of our variants are divided by the same baseline; lower is better, and the goal is at
  // most 2.
  double base = best_of(reporter, "list_baseline");
  fmt::print(
      "list_documents at {} documents, {} folders: ours/baseline = {:.2f}; with the JSON answer = {:.2f} "
      "(goal <= 2)\n",
      kDocuments, kFolders, best_of(reporter, "list_ours") / base, best_of(reporter, "list_ours_json") / base);
  return 0;
}
