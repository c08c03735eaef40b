// The front end in its real window, each figure against a baseline measured
// in the same page in the same run:
//   1. opening the document list of 20,000 documents (the list screen from
//      another screen, drawn) against the bare list_documents call;
//   2. reading a 200-page text PDF to save_reading (the document's "Read
//      again") against the PDF renderer's text extraction alone.
// Each is the best of several interleaved rounds. Runs itself under a
// virtual display, a private bus and a throwaway keyring when it has none.
#include <cairo-pdf.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/random.h"
#include "store/store.h"
#include "window_app.h"
#include "window_bench_start.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

// The open round's count test only matches "20,000" to "20,009 documents", so a change here also
// needs that test changed.
constexpr int kDocuments = 20000;
// Even-numbered documents are spread over these folders in turn, so each folder gets 50.
constexpr int kFolders = 200;
constexpr int kPdfPages = 200;
// Each figure is the smallest of this many rounds, with baseline and measured rounds taking turns.
constexpr int kRounds = 5;

// Set by need and measured; main then exits with 1 even when the window run itself succeeded.
bool failed = false;

// Records the failure and lets the run go on, so one broken step still leaves the other figures
// printed.
void need(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    failed = true;
  }
}

// Writes the rows straight into the store in one transaction, bypassing import, so 20,000
// documents are ready in seconds.
void fill_library(Store& store) {
  store.with_conn([&](Connection& c) {
    // Without the explicit transaction each insert would commit on its own and the fill would take
    // far longer.
    need(c.exec("begin").has_value(), "begin");
    auto folder = c.prepare("insert into folders (id, area, name) values (?1, ?2, ?3)");
    std::vector<std::string> folder_ids;
    for (int f = 0; f < kFolders; ++f) {
      folder_ids.push_back(new_uuid());
      // Clears the previous row's bindings so the one prepared statement is reused for every row.
      folder->reset();
      folder->bind(1, folder_ids.back()).bind(2, fmt::format("Area {}", f % 12)).bind(3, fmt::format("Folder {}", f));
      need(folder->run().has_value(), "folder");
    }
    // The fresh id in ?1 also fills sha256 and stored_path, which keeps those columns distinct per
    // row.
    auto doc = c.prepare(
        "insert into documents (id, title, file_name, mime, size_bytes, sha256, stored_path, status, added_at, "
        "folder_id, filing, area, doc_type, text_method, page_count) values (?1, ?2, ?3, 'application/pdf', 120000, "
        "?1, ?1, 'filed', ?4, ?5, ?6, ?7, 'letter', 'pdf', 3)");
    for (int d = 0; d < kDocuments; ++d) {
      doc->reset();
      doc->bind(1, new_uuid())
          .bind(2, fmt::format("Letter from the council {}", d))
          .bind(3, fmt::format("scan {}.pdf", d));
      // For d = 61 this gives month 1+61%12 = 2, day 1+61%28 = 6, minute 1, second 61/60 = 1:
      // "2024-02-06T10:01:01Z".
      doc->bind(4, fmt::format("2024-{:02}-{:02}T10:{:02}:{:02}Z", 1 + d % 12, 1 + d % 28, d % 60, (d / 60) % 60));
      // Even documents are filed and confirmed in folder d % 200; odd ones have no folder and no
      // filing.
      if (d % 2 == 0)
        doc->bind(5, folder_ids[static_cast<size_t>(d) % folder_ids.size()]).bind(6, "confirmed");
      else
        doc->bind(5, std::nullopt).bind(6, std::nullopt);
      // Areas cycle over the same twelve names the folders use.
      doc->bind(7, fmt::format("Area {}", d % 12));
      need(doc->run().has_value(), "document");
    }
    need(c.exec("commit").has_value(), "commit");
  });
}

// 200 pages of running text, as a word processor would write them.
void make_pdf(const fs::path& file) {
  // An A4 page in PDF points.
  cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(pdf);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 10);
  for (int p = 0; p < kPdfPages; ++p) {
    for (int line = 0; line < 48; ++line) {
      cairo_move_to(cr, 50, 60 + line * 15);
      std::string text = fmt::format(
          "Page {} line {}: the tenant pays the rent on the first day of each month, by transfer.", p + 1, line + 1);
      cairo_show_text(cr, text.c_str());
    }
    // Ends the page; the alone script throws unless the PDF has exactly kPdfPages pages.
    cairo_show_page(cr);
  }
  // The file is only complete once the surface is destroyed.
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
}

// Milliseconds, as the page measured them; negative when it failed.
double measured(Page& page, const std::string& body) {
  // The page returns the elapsed milliseconds as text; a thrown error comes back as other text,
  // which stod rejects.
  std::string out = page.eval(body, std::chrono::minutes(2));
  try {
    return std::stod(out);
  } catch (...) {
    std::fprintf(stderr, "bench step failed: %s\n", out.c_str());
    failed = true;
    return -1;
  }
}

// In-page helper: resolves once a condition holds, checked on each change
// of the page (no polling from outside).
const char* kWaitFor =
    "const waitFor = (test) => new Promise((resolve) => {"
    "  if (test()) return resolve();"
    "  const seen = new MutationObserver(() => { if (test()) { seen.disconnect(); resolve(); } });"
    "  seen.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});"
    "});"
    "const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

// The baseline times list_documents alone; the measured round switches from settings to the
// document list and stops when the count reads 20,00x, more than five rows exist and two frames
// have been painted.
void bench_list(Page& page) {
  std::string bare =
      "const t0 = performance.now(); const list = await __TESSALY__.invoke('list_documents');"
      "if (list.length < " +
      std::to_string(kDocuments) +
      ") throw new Error('documents: ' + list.length);"
      "return performance.now() - t0;";
  // Going to settings first makes every round draw the list from scratch rather than find it
  // already shown.
  std::string open =
      std::string(kWaitFor) +
      "document.querySelector('[data-nav=\"settings\"]').click();"
      "await waitFor(() => document.querySelector('main[data-screen=\"settings\"]')); await painted();"
      "const t0 = performance.now();"
      "document.querySelector('[data-nav=\"documents\"]').click();"
      "await waitFor(() => /^20,00\\d documents/.test(document.querySelector('#documents-count')?.textContent ?? '')"
      "  && document.querySelectorAll('.doc-row').length > 5);"
      "await painted();"
      "return performance.now() - t0;";
  std::vector<double> base, ours;
  // This first call is discarded.
  measured(page, bare);  // warm: the first call pays for the page's JSON start-up
  for (int round = 0; round < kRounds; ++round) {
    base.push_back(measured(page, bare));
    ours.push_back(measured(page, open));
  }
  double b = *std::min_element(base.begin(), base.end());
  double o = *std::min_element(ours.begin(), ours.end());
  fmt::print(
      "document list at {} documents: list_documents alone {:.1f} ms, list opened and drawn {:.1f} ms; "
      "ours/baseline = {:.2f} (goal <= 2)\n",
      kDocuments, b, o, o / b);
}

// Imports the PDF by the same signal a file drop raises, then compares "Read again" with
// extracting the text alone.
void bench_reading(GtkShell& shell, Page& page, const fs::path& pdf) {
  shell.emit("file-drop", {{"paths", {pdf.string()}}});
  std::string row =
      "[...document.querySelectorAll('.doc-row')].find(r => r.querySelector('.doc-title').textContent === 'Tenancy "
      "terms')";
  // Finds the imported PDF by its row title "Tenancy terms" and waits until its status is read.
  need(page.wait(row + "?.dataset.status === 'read'", std::chrono::minutes(2)), "the PDF is read after import");
  std::string id = page.eval("return " + row + ".dataset.document;");
  // eval answers JSON, so a string id arrives quoted: "\"abc\"" becomes abc.
  id = id.size() > 2 ? id.substr(1, id.size() - 2) : id;
  // The bytes are fetched once and kept on window, so the baseline rounds time extraction only,
  // not the transfer.
  page.eval("window.__benchBytes = new Uint8Array(await __TESSALY__.invoke('document_bytes', {id: " + js(id) +
            "})); return 1;");

  std::string alone =
      "const m = await import('/assets/pdf.js'); const t0 = performance.now();"
      "const pdf = await m.openPdf(window.__benchBytes); let chars = 0;"
      "for (let n = 1; n <= pdf.numPages; n++) { const p = await pdf.getPage(n); chars += (await "
      "m.pageText(p)).length; p.cleanup(); }"
      "await pdf.destroy(); if (pdf.numPages !== " +
      std::to_string(kPdfPages) +
      " || chars < 1000) throw new Error('pages');"
      "return performance.now() - t0;";
  // Waits until no reading is under way, clicks "Read again", waits for it to start, then times
  // until it is done; a failed reading throws.
  std::string ours =
      std::string(kWaitFor) +
      "const view = () => document.querySelector('section.document-screen');"
      "await waitFor(() => view() && ['none', 'done'].includes(view().dataset.reading));"
      "const again = [...view().querySelectorAll('.document-actions button')].find(b => b.textContent === 'Read "
      "again');"
      "const t0 = performance.now(); again.click();"
      "await waitFor(() => view().dataset.reading === 'reading' || view().dataset.reading === 'waiting');"
      "await waitFor(() => ['done', 'failed'].includes(view().dataset.reading));"
      "if (view().dataset.reading !== 'done') throw new Error('reading failed');"
      "return performance.now() - t0;";
  // Opens the document's screen, where the "Read again" button is.
  page.click("[data-document=" + js(id) + "] .doc-main");
  need(page.wait("document.querySelector('section.document-screen')"), "the document opens");
  page.click("[role=tab][data-tab=text]");  // the preview would draw pages meanwhile
  measured(page, alone);                    // warm: the renderer's module and worker
  std::vector<double> base, mine;
  for (int round = 0; round < kRounds; ++round) {
    base.push_back(measured(page, alone));
    mine.push_back(measured(page, ours));
  }
  // Each figure is the smallest of its rounds, as the printed ratio expects.
  double b = *std::min_element(base.begin(), base.end());
  double o = *std::min_element(mine.begin(), mine.end());
  fmt::print(
      "reading a {}-page text PDF: text extraction alone {:.0f} ms, read and saved {:.0f} ms; "
      "ours/baseline = {:.2f} (goal <= 1.3)\n",
      kPdfPages, b, o, o / b);
}

}  // namespace

int main(int argc, char** argv) {
  auto started = window_bench::start(argc, argv);
  if (!started) return 1;
  const fs::path root = *started;
  fs::path pdf = root / "tenancy-terms.pdf";
  // The PDF is written into the bench's temporary folder, which main removes at the end.
  make_pdf(pdf);

  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens");
    // The reading bench runs before fill_library adds the 20,000 rows.
    bench_reading(shell, page, pdf);
    fill_library(*shell.store);
    page.click("[data-nav=\"settings\"]");
    bench_list(page);
  };
  int status = app.run(argc, argv);
  // The error code keeps a failed cleanup from throwing out of main.
  std::error_code ec;
  fs::remove_all(root, ec);
  // Exits with 1 if the window run failed or any check recorded a failure.
  return status == 0 && !failed ? 0 : 1;
}
