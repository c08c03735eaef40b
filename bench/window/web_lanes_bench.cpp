// A folder of 60 scans, 200 small files (Word files, workbooks, text; see
// bench/mixed_corpus.h) and PDFs as people have them (a quarter of the
// folder of documents_pdf_bench: text PDFs from TeX, cairo and groff, a
// manual of 250 pages, scanned PDFs) dropped at once on the real window:
// the time until the last small file is searchable, until the last text PDF
// is and until the last scan is, each against the same folder read by the
// window's own reading code outside the web view (Node.js driving a
// tessaly-headless process; bench/pdf_folder.h) — goal <= 1.2 for each. The
// window is timed from the drop to the moment its library holds the last
// reading; the reading outside the web view runs once before and once after
// the window's, and their mean is the baseline, since the machine's load
// drifts.
//
// TESSALY_BENCH_SCALE makes the folder smaller. Runs itself under a virtual
// display, a private bus and a throwaway keyring. Needs what
// scripts/install-bench-deps installs (the PDFs are made once into the
// build tree).
#include <fmt/core.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf_folder.h"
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
  int pdfs_left = 0;
  int scans_left = 0;
};

bool is_scan(const std::string& name) {
  return name.ends_with(".png") || name.ends_with(".jpg") || (name.starts_with("scan") && name.ends_with(".pdf"));
}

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
      ++(is_scan(name) ? counts.scans_left : name.ends_with(".pdf") ? counts.pdfs_left : counts.small_left);
    }
  });
  return counts;
}

struct Figures {
  double imported_seconds = 0;
  double small_seconds = 0;
  double pdf_seconds = 0;
  double all_seconds = 0;
};

Figures outside_the_window(const fs::path& library, const std::vector<std::string>& paths) {
  auto reading = bench::read_with_window_code(library, paths, library.string() + ".texts", false);
  const auto& read = reading.read;
  need(read["failures"].empty(), "readings failed outside the window");
  return {read["importSeconds"].get<double>(), read["smallSeconds"].get<double>(), read["pdfSeconds"].get<double>(),
          read["allSeconds"].get<double>()};
}

}  // namespace

int main(int argc, char** argv) {
  auto started = window_bench::start(argc, argv);
  if (!started) return 1;
  const fs::path root = *started;
  const char* scale_text = std::getenv("TESSALY_BENCH_SCALE");
  const double scale = scale_text && std::atof(scale_text) > 0 ? std::min(1.0, std::atof(scale_text)) : 1.0;
  const auto size = bench::scaled({.scans = 60, .word = 60, .workbooks = 40, .text = 100});
  const auto folder = bench::pdf_folder(TESSALY_BENCH_CACHE, scale / 4, size);
  const std::vector<std::string> paths = folder.paths();
  const int small = size.word + size.workbooks + size.text;
  const auto text_pdfs = folder.text_pdfs.size();
  const auto scans = size.scans + folder.scanned_pdfs.size();

  Figures before, window, after;
  std::string lanes;
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens");
    lanes = page.eval("return navigator.hardwareConcurrency;");
    before = outside_the_window(root / "outside-1", paths);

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
          if (left.pdfs_left == 0 && window.pdf_seconds == 0) window.pdf_seconds = since();
          if (left.small_left == 0 && left.pdfs_left == 0 && left.scans_left == 0) {
            window.all_seconds = since();
            return true;
          }
          return false;
        },
        std::chrono::minutes(20));
    need(done, "the window read every dropped file");
    after = outside_the_window(root / "outside-2", paths);
  };
  const int status = app.run(argc, argv);

  const double small_base = (before.small_seconds + after.small_seconds) / 2;
  const double pdf_base = (before.pdf_seconds + after.pdf_seconds) / 2;
  const double all_base = (before.all_seconds + after.all_seconds) / 2;
  fmt::print("window's navigator.hardwareConcurrency: {}\n", lanes);
  fmt::print(
      "outside the window: small files {:.1f} s and {:.1f} s, text PDFs {:.1f} s and {:.1f} s, scans {:.1f} s and "
      "{:.1f} s\n",
      before.small_seconds, after.small_seconds, before.pdf_seconds, after.pdf_seconds, before.all_seconds,
      after.all_seconds);
  fmt::print("every dropped file in the library: window {:.2f} s, outside {:.2f} s and {:.2f} s\n",
             window.imported_seconds, before.imported_seconds, after.imported_seconds);
  fmt::print("small files read after the import: window {:.2f} s, outside {:.2f} s and {:.2f} s\n",
             window.small_seconds - window.imported_seconds, before.small_seconds - before.imported_seconds,
             after.small_seconds - after.imported_seconds);
  fmt::print(
      "{} small files dropped with {} text PDFs and {} scans, last small file searchable: window/outside = {:.1f} s / "
      "{:.1f} s = {:.2f} (goal <= 1.2)\n",
      small, text_pdfs, scans, window.small_seconds, small_base, window.small_seconds / small_base);
  fmt::print("last text PDF searchable: window/outside = {:.1f} s / {:.1f} s = {:.2f} (goal <= 1.2)\n",
             window.pdf_seconds, pdf_base, window.pdf_seconds / pdf_base);
  fmt::print("last scan searchable: window/outside = {:.1f} s / {:.1f} s = {:.2f} (goal <= 1.2)\n", window.all_seconds,
             all_base, window.all_seconds / all_base);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status == 0 && !failed ? 0 : 1;
}
