// The application end to end in its real window, driven through the page as
// a person would: the recovery key shown in settings opens the locked
// library again (the process restarts twice on the way), files dropped on
// the window are imported and read, a search opens its hit, a document is
// filed and described, a fact is settled, an event gets a paper, and the
// library is exported. A screenshot of each main screen is kept in
// TESSALY_E2E_SHOTS.
//
// The run crosses restarts of the process; TESSALY_E2E_PHASE tells each
// start where it is: first start, locked, open again.
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "secrets/credential_store.h"
#include "secrets/library_key.h"
#include "window_app.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

int passes = 0, failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = "") {
  if (ok) {
    ++passes;
    std::printf("ok %s\n", what.c_str());
  } else {
    ++failures;
    std::printf("FAIL %s%s%s\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
  std::fflush(stdout);
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

fs::path shots() { return env("TESSALY_E2E_SHOTS").empty() ? fs::temp_directory_path() : fs::path(env("TESSALY_E2E_SHOTS")); }

// Each phase's counts travel with the restarts, so the last one reports all.
void carry_counts() {
  setenv("TESSALY_E2E_PASSES", std::to_string(passes).c_str(), 1);
  setenv("TESSALY_E2E_FAILURES", std::to_string(failures).c_str(), 1);
}

void write_text(cairo_t* cr, double x, double y, double size, const std::vector<std::string>& lines) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (const auto& line : lines) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, line.c_str());
    y += size * 1.5;
  }
}

// A lease of three pages whose text the PDF carries.
void make_text_pdf(const fs::path& file) {
  cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(pdf);
  const std::vector<std::vector<std::string>> pages = {
      {"Riverside Housing Association", "Tenancy agreement for flat 4, 12 Mill Lane", "Tenant: Ada Example",
       "The tenancy begins on 1 March 2025."},
      {"Deposit and rent", "The tenant pays a deposit of 1200 EUR before moving in.",
       "Rent is due on the first day of each month."},
      {"Signatures", "Signed by both parties in Riverside."},
  };
  for (const auto& lines : pages) {
    write_text(cr, 60, 90, 14, lines);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
}

cairo_surface_t* picture_of(const std::vector<std::string>& lines) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1240, 900);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  write_text(cr, 80, 160, 44, lines);
  cairo_destroy(cr);
  return image;
}

// A scan: one page that is only a picture of text.
void make_scanned_pdf(const fs::path& file) {
  cairo_surface_t* image = picture_of({"Water bill", "Amount due 48 EUR", "Pay by 30 June 2025"});
  cairo_surface_t* pdf = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(pdf);
  cairo_scale(cr, 595.0 / 1240, 595.0 / 1240);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_paint(cr);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
  cairo_surface_destroy(image);
}

void make_png(const fs::path& file) {
  cairo_surface_t* image = picture_of({"Parking permit", "Zone B, valid until 2026"});
  cairo_surface_write_to_png(image, file.c_str());
  cairo_surface_destroy(image);
}

std::string row_of(const std::string& title) {
  return "[...document.querySelectorAll('.doc-row')].find(r => r.querySelector('.doc-title').textContent === " + js(title) +
         ")";
}

void go(Page& page, const std::string& screen) {
  page.click("[data-nav=\"" + screen + "\"]");
  page.wait("document.querySelector('main[data-screen=\"" + screen + "\"]')");
  spin_for(150ms);
}

// 1. A new library: the recovery key is shown in settings; then this
// computer loses the key and the application restarts.
void first_start(GtkShell& shell, Page& page, Application& app) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "a new library opens");
  check(page.wait("document.querySelector('.empty-title')?.textContent === 'Your library is empty'"),
        "the empty library says what to do next");
  page.screenshot(shots() / "01-empty-library.png");
  go(page, "settings");
  page.click("#show-recovery");
  check(page.wait("document.querySelector('#recovery-key-text')"), "settings show the recovery key on request");
  std::string key = page.eval("return [...document.querySelectorAll('#recovery-key-text span')].map(s => s.textContent).join('-');");
  key = key.size() > 2 ? key.substr(1, key.size() - 2) : "";
  check(key.size() == 64, "the recovery key has 13 groups of four", key);
  check(page.wait("document.querySelector('.warning')?.textContent.includes('Write this key down')"),
        "a plain warning to write it down");
  page.screenshot(shots() / "02-settings.png");

  auto removed = app.credentials().remove(kServiceId, kMasterKeyAccount);
  check(removed.has_value() && *removed, "the library key leaves the keyring");
  setenv("TESSALY_E2E_KEY", key.c_str(), 1);
  setenv("TESSALY_E2E_PHASE", "locked", 1);
  carry_counts();
  shell.restart();
}

// 2. Locked: a wrong key is refused in plain words; the right one opens the
// library, and the application restarts once more.
void locked(GtkShell&, Page& page, Application&) {
  check(page.wait("document.querySelector('[data-library=\"locked\"]')"), "the library without its key is locked");
  page.screenshot(shots() / "03-locked.png");
  page.type("#recovery-key", std::string(52, 'A'));
  page.click("#unlock");
  check(page.wait("document.querySelector('.error-line')?.textContent.includes(\"doesn't open this library\")"),
        "a wrong recovery key is refused with its reason");
  page.type("#recovery-key", env("TESSALY_E2E_KEY"));
  setenv("TESSALY_E2E_PHASE", "open", 1);
  carry_counts();
  page.click("#unlock");
  // A key that fits restarts the process; this never comes back.
  spin_for(20s);
  check(false, "the recovery key restarts the application");
}

// 3. Open again: the day's work.
void open_again(GtkShell& shell, Page& page, Application&) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "the recovery key opened the library");
  fs::path files = fs::path(env("TESSALY_DIR")).parent_path() / "papers";
  fs::create_directories(files);
  make_text_pdf(files / "lease-agreement.pdf");
  make_scanned_pdf(files / "water-bill.pdf");
  make_png(files / "parking-permit.png");
  std::ofstream(files / "notes.txt") << "Meter reading 4711 on moving day.\nKeys: two front door, one mailbox.\n";

  // Files dropped on the window arrive as paths.
  shell.emit("file-drop", {{"paths",
                            {(files / "lease-agreement.pdf").string(), (files / "water-bill.pdf").string(),
                             (files / "parking-permit.png").string(), (files / "notes.txt").string()}}});
  check(page.wait("document.querySelector('.notice')?.textContent.includes('Added 4 files')"),
        "the import is told in words", page.text(".notice"));
  check(page.wait(row_of("Lease agreement") + "?.dataset.status === 'read'", 60s), "the PDF with a text layer is read",
        page.eval("return " + row_of("Lease agreement") + "?.querySelector('[data-reading=failed]')?.title;"));
  check(page.wait(row_of("Notes") + "?.dataset.status === 'read'", 30s), "the text file is read");
  // Without text recognition in this build, the scan and the picture say so
  // on their rows; with it, they are read.
  for (const char* title : {"Water bill", "Parking permit"}) {
    std::string row = row_of(title);
    check(page.wait(row + "?.dataset.status === 'read' || " + row + "?.querySelector('[data-reading=\"failed\"]')", 60s),
          std::string(title) + " is read or tells why not",
          page.eval("return " + row + "?.textContent;"));
    std::printf("  (%s: %s)\n", title, page.eval("return " + row + "?.querySelector('[data-reading=failed]')?.title;").c_str());
  }
  spin_for(300ms);
  page.screenshot(shots() / "04-documents.png");

  // Search as you type; the hit opens its document at the page.
  page.type("#global-search", "deposit");
  check(page.wait("document.querySelector('.hit mark')?.textContent.toLowerCase() === 'deposit'"),
        "search finds the word and marks it in the excerpt");
  page.screenshot(shots() / "05-search.png");
  page.type("#global-search", "zebracrossing");
  check(page.wait("document.querySelector('.empty-title')?.textContent.includes('Nothing found')"),
        "a search that finds nothing says so");
  page.type("#global-search", "deposit");
  page.wait("document.querySelector('.hit')");
  page.click(".hit");
  check(page.wait("document.querySelector('.page-text.target')?.dataset.page === '2'"), "the hit opens its document at page 2");

  // File it into a folder, then describe it with a fact.
  page.type("#file-area", "Home");
  page.type("#file-folder", "Lease");
  page.click("#file-submit");
  check(page.wait("document.querySelector('.current-folder')?.dataset.folderName === 'Home › Lease'"),
        "the document is filed into Home › Lease");
  check(page.wait("document.querySelector('[data-folder=\"Lease\"]')"), "the folder appears in the tree");
  page.click("[role=tab][data-tab=preview]");
  check(page.wait("document.querySelector('.pdf-page[data-drawn]')", 20s), "the PDF is drawn in the window");
  spin_for(500ms);
  page.screenshot(shots() / "06-document.png");
  page.click("#describe");
  page.type("[aria-label='Fact 1 label']", "Deposit");
  page.type("[aria-label='Fact 1 value']", "1200 EUR");
  page.type("[aria-label='Fact 1 page']", "2");
  page.click("#save-filing");
  check(page.wait("document.querySelector('[data-nav=\"facts\"] .count')?.textContent === '1'"), "the fact waits for review");

  go(page, "facts");
  check(page.wait("document.querySelector('.fact .fact-label')?.textContent === 'Deposit'"), "the fact is listed");
  page.screenshot(shots() / "07-facts.png");
  page.click(".fact [data-action=confirm]");
  check(page.wait("document.querySelector('.empty-title')?.textContent === 'Nothing to review'"), "the fact is settled");

  // An event with a paper, where this build keeps events.
  go(page, "calendar");
  page.wait("document.querySelector('[data-not-available], .empty-title, .event')");
  if (page.eval("return Boolean(document.querySelector('[data-not-available]'));") == "true") {
    check(true, "the calendar says plainly it is not available in this build");
  } else {
    page.click("#add-event");
    page.type("#event-title", "Hand over the keys");
    page.type("#event-date", "2030-05-01");
    page.type("#event-time", "10:00");
    page.click("#event-save");
    check(page.wait("document.querySelector('.event .event-title strong')?.textContent === 'Hand over the keys'"), "the event is added");
    page.click(".event .papers .button.link");
    page.wait("document.querySelector('.modal')");
    page.click(".modal .button.link");
    page.type("[aria-label='Paper 1']", "Lease");
    page.eval("const s = document.querySelector(\"[aria-label='Document for paper 1']\");"
              "const o = [...s.options].find(o => o.textContent === 'Lease agreement'); s.value = o.value;"
              "s.dispatchEvent(new Event('change', {bubbles: true})); return 1;");
    page.click(".modal button[type=submit]");
    check(page.wait("document.querySelector('.paper-chip')?.textContent === 'Lease'"), "the event has its paper");
  }
  page.screenshot(shots() / "08-calendar.png");

  go(page, "people");
  spin_for(300ms);
  page.screenshot(shots() / "09-people.png");

  // Export everything through the save dialog.
  go(page, "settings");
  fs::path zip = files.parent_path() / "export" / "library.zip";
  fs::create_directories(zip.parent_path());
  page.click("#export-all");
  check(answer_save_dialog("Export your whole library", zip), "the save dialog opens");
  check(page.wait("[...document.querySelectorAll('.notice')].some(n => n.textContent.includes('Exported 4 documents'))"),
        "the export is told in words", page.eval("return [...document.querySelectorAll('.notice, .error-line')].map(n => n.textContent).join(' | ');"));
  check(fs::exists(zip) && fs::file_size(zip) > 100, "the zip file is written");

  // The documents once more, in the dark.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  go(page, "documents");
  page.wait(row_of("Lease agreement"));
  spin_for(500ms);
  page.screenshot(shots() / "10-documents-dark.png");
}

}  // namespace

int main(int argc, char** argv) {
  passes = std::atoi(env("TESSALY_E2E_PASSES").c_str());
  failures = std::atoi(env("TESSALY_E2E_FAILURES").c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  std::string phase = env("TESSALY_E2E_PHASE");
  if (phase.empty() || env("TESSALY_DIR").empty()) {
    std::string pattern = (fs::temp_directory_path() / "tessaly-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    setenv("TESSALY_DIR", (fs::path(pattern) / "library").c_str(), 1);
  }
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application& application) {
    if (phase.empty()) first_start(shell, page, application);
    else if (phase == "locked") locked(shell, page, application);
    else open_again(shell, page, application);
  };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(fs::path(env("TESSALY_DIR")).parent_path(), ec);
  check(status == 0, "the application ends with status 0");
  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
