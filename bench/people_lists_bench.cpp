// list_events, list_opportunities and list_chats at 50,000 rows each, the
// whole JSON answer, against the bare select of the same rows in the same
// order read into texts.
#include "core/json_text_writer.h"
#include "people/records.h"
#include "people/chats.h"
#include "people/events.h"
#include "people/opportunities.h"
#include "people_bench_library.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// Rows written to each table. answer() checks for exactly this many rows, and baseline() checks
// for this many times its column count in cells, so it must match the fill loop below.
constexpr int kRows = 50000;

// Fills the store once, on the first call, through a static initialised by a lambda, so later
// calls only return it. main calls this before registering anything, so the fill is never timed.
PeopleBenchLibrary& library() {
  static PeopleBenchLibrary lib;
  static bool filled = [] {
    const auto words = vocabulary(2000, 3141592653u);
    // phrase(i, n) joins n vocabulary words taken at index i*7 + k*131 modulo the vocabulary size.
    // For example, i=1 and n=2 picks words 7 and 138. With a fixed seed, every run gets the same
    // rows.
    auto phrase = [&](int i, int n) {
      std::string s;
      for (int k = 0; k < n; ++k) {
        if (k) s += ' ';
        s += words[static_cast<std::size_t>(i * 7 + k * 131) % words.size()];
      }
      return s;
    };
    lib.store->with_conn([&](Connection& c) {
      // One transaction around all 150,000 inserts. Without it, each insert would commit on its
      // own.
      check(c.exec("begin").has_value());
      auto event = c.prepare(
          "insert into events (id, title, date, time, place, kind, notes) values (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
      auto opportunity = c.prepare(
          "insert into opportunities (key, area, title, why, value, effort, deadline, deadline_date, next_step, fit, "
          "sources, found_at) values (?1, 'money', ?2, ?3, ?4, 'low', ?5, ?6, ?7, ?8, ?9, ?10)");
      auto chat = c.prepare("insert into chats (id, title, body, updated_at) values (?1, ?2, ?3, ?4)");
      for (int i = 0; i < kRows; ++i) {
        // Every date is valid because days stop at 28. For example, i=13 gives 2025-02-14.
        std::string date = fmt::format("{}-{:02}-{:02}", 2024 + i % 3, 1 + i % 12, 1 + i % 28);
        // Each prepared statement is reused for every row, so it is reset before it is rebound.
        event->reset();
        event->bind(1, new_uuid()).bind(2, phrase(i, 3)).bind(3, date);
        // Rows with i divisible by 3 get no time, even rows get no place, and only rows with i
        // divisible by 4 get notes. The ordering and the output therefore meet null columns.
        event->bind(4, i % 3 ? std::optional<std::string>(fmt::format("{:02}:{:02}", i % 24, i % 60)) : std::nullopt);
        event->bind(5, i % 2 ? std::optional<std::string>(phrase(i + 1, 2)) : std::nullopt);
        event->bind(6, "appointment").bind(7, i % 4 ? std::optional<std::string>() : phrase(i + 2, 8));
        check(event->run().has_value(), "event");

        opportunity->reset();
        opportunity->bind(1, fmt::format("opportunity-{}", i)).bind(2, phrase(i, 3)).bind(3, phrase(i + 3, 12));
        opportunity->bind(4, i % 2 ? std::optional<std::string>("about 300 a year") : std::nullopt);
        opportunity->bind(5, i % 3 ? std::optional<std::string>("before summer") : std::nullopt);
        opportunity->bind(6, i % 3 ? std::optional<std::string>(date) : std::nullopt);
        // fit cycles through yes, maybe and no, so the baseline's case ordering sees all three
        // ranks.
        opportunity->bind(7, phrase(i + 5, 6)).bind(8, i % 3 == 0 ? "yes" : i % 3 == 1 ? "maybe" : "no");
        Source a{phrase(i, 2), fmt::format("https://example.org/{}", i)};
        Source b{"Letter", fmt::format("doc:{}", i)};
        // Odd rows carry two sources and even rows carry one.
        opportunity->bind(9, sources_text(i % 2 ? std::vector<Source>{a, b} : std::vector<Source>{a}));
        opportunity->bind(10, fmt::format("2025-{:02}-{:02}T09:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 60));
        check(opportunity->run().has_value(), "opportunity");

        chat->reset();
        chat->bind(1, new_uuid()).bind(2, phrase(i, 6)).bind(3, phrase(i, 40));
        chat->bind(4, fmt::format("2025-{:02}-{:02}T09:{:02}:00Z", 1 + i % 12, 1 + i % 28, i % 60));
        check(chat->run().has_value(), "chat");
      }
      check(c.exec("commit").has_value());
    });
    return true;
  }();
  (void)filled;
  return lib;
}

template <class List>
void answer(benchmark::State& state, List list) {
  for (auto _ : state) {
    auto rows = list(*library().store);
    // Checked on every iteration so that a short or failed list cannot pass as a fast one.
    check(rows.has_value() && rows->size() == kRows, "list");
    // The whole JSON text is built inside the timed loop, because the comparison is against the
    // full answer.
    auto text = json_text_of(*rows);
    benchmark::DoNotOptimize(text);
  }
}

void baseline(benchmark::State& state, std::string_view sql, int columns) {
  // The connection is taken once, outside the timed loop. Preparing the statement happens inside
  // it, once per iteration.
  library().store->with_conn([&](Connection& c) {
    for (auto _ : state) {
      auto stmt = c.prepare(sql);
      check(stmt.has_value(), "prepare");
      std::vector<std::string> cells;
      // The exact cell count is reserved so vector growth is not timed. For events, that is 50,000
      // × 8 = 400,000 cells.
      cells.reserve(static_cast<std::size_t>(kRows * columns));
      // Steps until step() reports no further row, and reads every column as text.
      while (stmt->step().value())
        for (int i = 0; i < columns; ++i) cells.push_back(stmt->text(i));
      check(cells.size() == static_cast<std::size_t>(kRows * columns), "rows");
      benchmark::DoNotOptimize(cells);
    }
  });
}

// The column count passed to baseline() must match each select list: 8 here, 13 for opportunities
// and 3 for chats.
constexpr std::string_view kEvents =
    "select id, title, date, time, place, kind, document_id, notes from events order by date, time";
// coalesce with '9999' sorts rows without a deadline_date after every dated row.
constexpr std::string_view kOpportunities =
    "select key, area, title, why, value, effort, deadline, deadline_date, next_step, fit, sources, status, "
    "scanned_at from opportunities order by case fit when 'yes' then 0 when 'maybe' then 1 else 2 end, "
    "coalesce(deadline_date, '9999'), found_at";
constexpr std::string_view kChats = "select id, title, updated_at from chats order by updated_at desc, rowid desc";

}  // namespace

int main(int argc, char** argv) {
  library();
  // Every name is registered three times, so each pair runs interleaved with the others over three
  // rounds. The reporter keeps the fastest repetition for each name.
  for (int round = 0; round < 3; ++round) {
    auto add = [](const char* name, auto fn) {
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->MinTime(0.3);
    };
    add("events_baseline", [](benchmark::State& s) { baseline(s, kEvents, 8); });
    add("events_ours", [](benchmark::State& s) { answer(s, list_events); });
    add("opportunities_baseline", [](benchmark::State& s) { baseline(s, kOpportunities, 13); });
    add("opportunities_ours", [](benchmark::State& s) { answer(s, list_opportunities); });
    add("chats_baseline", [](benchmark::State& s) { baseline(s, kChats, 3); });
    add("chats_ours", [](benchmark::State& s) { answer(s, list_chats); });
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Prints ours over baseline for each list. For example, 40 ms against 10 ms prints 4.00, which
  // is within the goal of 5.
  for (const char* list : {"events", "opportunities", "chats"}) {
    fmt::print("list_{} at {} rows, JSON answer / bare select = {:.2f} (goal <= 5)\n", list, kRows,
               best_of(reporter, std::string(list) + "_ours") / best_of(reporter, std::string(list) + "_baseline"));
  }
  return 0;
}
