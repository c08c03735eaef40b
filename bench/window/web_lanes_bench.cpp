// A folder of 60 scans and 200 small files (Word files, workbooks, text; see
// bench/mixed_corpus.h) dropped at once on the real window: the time until
// the last small file is searchable and until the last scan is, each against
// the same folder read through a tessaly-headless process the way the window
// reads (bench/headless_lanes.h) — goal <= 1.2 for both. The window is timed
// from the drop to the moment its library holds the last reading; the
// headless reading runs once before and once after the window's, and their
// mean is the baseline, since the machine's load drifts.
//
// TESSALY_BENCH_SCALE makes the folder smaller. Runs itself under a virtual
// display, a private bus and a throwaway keyring.
#include <fmt/core.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "headless_lanes.h"
#include "mixed_corpus.h"
#include "store/store.h"
#include "window_app.h"
#include "window_bench_start.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

bool failed = false;

void need(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    failed = true;
  }
}

struct Counts {
  int small_left = 0;
  int scans_left = 0;
};

// Documents of the drop still waiting for their reading, by lane.
Counts unread(Store& store) {
  Counts counts;
  store.with_conn([&](Connection& c) {
    auto query = c.prepare("select file_name from documents where status = 'new'");
    if (!query) return;
    while (true) {
      auto row = query->step();
      if (!row || !*row) break;
      const std::string name = query->text(0);
      const bool scan = name.ends_with(".png") || name.ends_with(".jpg");
      ++(scan ? counts.scans_left : counts.small_left);
    }
  });
  return counts;
}

struct Figures {
  double imported_seconds = 0;
  double small_seconds = 0;
  double all_seconds = 0;
};

Figures through_headless(const fs::path& library, const std::vector<std::string>& paths) {
  bench::HeadlessProcess app(TESSALY_HEADLESS, library);
  auto times = bench::read_like_window(app, paths);
  need(times.failures.empty(), "readings failed through tessaly-headless");
  return {times.import_seconds, times.cheap_seconds, times.all_seconds};
}

}  // namespace

int main(int argc, char** argv) {
  auto started = window_bench::start(argc, argv);
  if (!started) return 1;
  const fs::path root = *started;
  const fs::path folder = root / "papers";
  fs::create_directories(folder);
  const auto size = bench::scaled({.scans = 60, .word = 60, .workbooks = 40, .text = 100});
  const auto files = bench::make_mixed_corpus(folder, size);
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path.string());
  const int small = size.word + size.workbooks + size.text;

  Figures before, window, after;
  std::string lanes;
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens");
    lanes = page.eval("return navigator.hardwareConcurrency;");
    before = through_headless(root / "headless-1", paths);

    const auto began = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    shell.emit("file-drop", {{"paths", paths}});
    // Until every dropped file is in the library and read. The library is
    // asked every 10 ms, which costs the reading next to nothing: the
    // headless side's times are taken at the reply itself, and a coarser look
    // would add half its interval to the window's.
    auto next_look = began;
    bool imported = false;
    const bool done = spin_until(
        [&] {
          if (std::chrono::steady_clock::now() < next_look) return false;
          next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
          int count = 0;
          shell.store->with_conn([&](Connection& c) {
            auto q = c.prepare("select count(*) from documents");
            if (q && q->step().value_or(false)) count = static_cast<int>(q->int64(0));
          });
          if (count < static_cast<int>(paths.size())) return false;
          if (!imported) {
            imported = true;
            window.imported_seconds = since();
          }
          const auto left = unread(*shell.store);
          if (left.small_left == 0 && window.small_seconds == 0) window.small_seconds = since();
          if (left.small_left == 0 && left.scans_left == 0) {
            window.all_seconds = since();
            return true;
          }
          return false;
        },
        std::chrono::minutes(20));
    need(done, "the window read every dropped file");
    after = through_headless(root / "headless-2", paths);
  };
  const int status = app.run(argc, argv);

  const double small_base = (before.small_seconds + after.small_seconds) / 2;
  const double all_base = (before.all_seconds + after.all_seconds) / 2;
  fmt::print("window's navigator.hardwareConcurrency: {}; headless lanes: {} quick, {} recognition\n", lanes,
             bench::LaneWidths{}.cheap, bench::LaneWidths{}.recognition);
  fmt::print("through tessaly-headless: small files {:.1f} s and {:.1f} s, scans {:.1f} s and {:.1f} s\n",
             before.small_seconds, after.small_seconds, before.all_seconds, after.all_seconds);
  fmt::print("every dropped file in the library: window {:.2f} s, headless {:.2f} s and {:.2f} s\n",
             window.imported_seconds, before.imported_seconds, after.imported_seconds);
  fmt::print("small files read after the import: window {:.2f} s, headless {:.2f} s and {:.2f} s\n",
             window.small_seconds - window.imported_seconds, before.small_seconds - before.imported_seconds,
             after.small_seconds - after.imported_seconds);
  fmt::print(
      "{} small files dropped with {} scans, last small file searchable: window/headless = {:.1f} s / {:.1f} s = "
      "{:.2f} (goal <= 1.2)\n",
      small, size.scans, window.small_seconds, small_base, window.small_seconds / small_base);
  fmt::print("last scan searchable: window/headless = {:.1f} s / {:.1f} s = {:.2f} (goal <= 1.2)\n", window.all_seconds,
             all_base, window.all_seconds / all_base);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status == 0 && !failed ? 0 : 1;
}
