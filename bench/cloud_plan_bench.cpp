// cloud_plan at 10,000 documents (3 pages of 2 KB and 3 facts each, half of
// them in 100 folders), every one uploaded at its current hashes so there is
// nothing to do, against a bare select of the same rows on the same
// database: documents with their folders, facts, and pages, one statement
// per table. What the plan adds is a record built and hashed per document,
// three look-ups each, and its pages found through the side table.
#include "cloud/cloud_account.h"
#include "cloud/cloud_record.h"
#include "cloud/sync_plan.h"
#include "cloud/sync_state.h"
#include "documents_bench_library.h"
#include "keys/digest.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

constexpr int kDocuments = 10000;
constexpr int kFolders = 100;

BenchLibrary& library() {
  static BenchLibrary* lib = [] {
    auto* lib = new BenchLibrary;
    // Pages of about 2 KB: 300 words of four to nine letters.
    auto ids = fill_pages(*lib, kDocuments, 3, 300, vocabulary(5000, 11));
    lib->store->with_conn([&](Connection& c) {
      check(c.exec("begin").has_value());
      auto folder = c.prepare("insert into folders (id, area, name) values (?1, 'Area', ?2)");
      auto filed = c.prepare("update documents set folder_id = ?2, area = 'Area', filing = 'confirmed' where id = ?1");
      auto fact = c.prepare("insert into facts (id, document_id, label, value, page) values (?1, ?2, ?3, ?4, ?5)");
      check(folder && filed && fact, "prepare");
      for (int f = 0; f < kFolders; ++f) {
        folder->reset();
        folder->bind(1, fmt::format("folder-{}", f)).bind(2, fmt::format("Folder {}", f));
        check(folder->run().has_value(), "folder");
      }
      for (int d = 0; d < kDocuments; ++d) {
        if (d % 2 == 0) {
          filed->reset();
          filed->bind(1, ids[d]).bind(2, fmt::format("folder-{}", d % kFolders));
          check(filed->run().has_value(), "filed");
        }
        for (int k = 0; k < 3; ++k) {
          fact->reset();
          fact->bind(1, new_uuid())
              .bind(2, ids[d])
              .bind(3, fmt::format("Label {}", k))
              .bind(4, "A value 12345")
              .bind(5, static_cast<std::int64_t>(k + 1));
          check(fact->run().has_value(), "fact");
        }
      }
      // Every document already has its own file hash.
      check(c.exec("update documents set sha256 = id").has_value());
      check(c.exec("commit").has_value());
    });
    check(set_cloud_account(*lib->store, "bench", std::nullopt).has_value(), "connect");
    for (const auto& id : ids) {
      auto record = build_document_record(*lib->store, id);
      check(record.has_value(), "record");
      auto hash = sha256_hex({reinterpret_cast<const std::uint8_t*>(record->data()), record->size()});
      check(record_cloud_upload(*lib->store, id, hash, id).has_value(), "uploaded");
    }
    auto plan = build_sync_plan(*lib->store);
    check(plan && plan->upload.empty() && plan->remove.empty(), "nothing to do");
    return lib;
  }();
  return *lib;
}

void touch(benchmark::State&, Statement& stmt) {
  for (;;) {
    auto row = stmt.step();
    check(row.has_value(), "step");
    if (!*row) return;
    for (int i = 0; i < sqlite3_column_count(stmt.handle()); ++i) {
      if (stmt.column_type(i) == SQLITE_TEXT)
        benchmark::DoNotOptimize(sqlite3_column_text(stmt.handle(), i));
      else
        benchmark::DoNotOptimize(stmt.int64(i));
    }
  }
}

void plan_baseline(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    lib.store->with_conn([&](Connection& c) {
      for (const char* sql :
           {"select d.id, d.title, d.file_name, d.mime, d.size_bytes, d.sha256, d.area, d.doc_type, d.status, "
            "d.added_at, d.text_method, d.page_count, f.area, f.name, d.filing "
            "from documents d left join folders f on f.id = d.folder_id",
            "select id, document_id, label, value, page, status from facts where status != 'rejected'",
            "select document_id, page, text from pages"}) {
        auto stmt = c.prepare(sql);
        check(stmt.has_value(), sql);
        touch(state, *stmt);
      }
    });
  }
}

void plan_ours(benchmark::State& state) {
  auto& lib = library();
  for (auto _ : state) {
    auto plan = build_sync_plan(*lib.store);
    check(plan && plan->upload.empty(), "plan");
    benchmark::DoNotOptimize(plan->remove.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  library();
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("plan_baseline", plan_baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("plan_ours", plan_ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fmt::print("cloud_plan at {} documents with nothing to do: ours/bare select = {:.2f} (goal <= 3)\n", kDocuments,
             best_of(reporter, "plan_ours") / best_of(reporter, "plan_baseline"));
  return 0;
}
