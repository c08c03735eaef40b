// The application in its real window under a heavy import: a batch holding a
// large picture of noise with one line of text, a truncated PDF, an empty PDF
// and two text files with awkward names is dropped on the window several
// times while the picture is still being read. After each drop a question
// stays open while the page is left alone for longer than the web view keeps
// its idle script context, as a person waiting for the reading would leave
// it; its answer, like the reading's, comes after that. At the end the window
// must still be there, answer a command, and hold every file of the batch
// that can be a document.
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "window_checks.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

// Rounds of the batch, and how long the page is left alone after each: past
// the web view's ten idle seconds after which it lets go of its script
// context, so a reply that comes later finds a newer one in use.
constexpr int kRounds = 4;
constexpr auto kLeftAlone = 13s;

void write_line(cairo_t* cr, double x, double y, double size, const std::string& text) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// 3500 × 3500 pixels of noise (about 35 MB as PNG: noise does not compress)
// with one line of text on a white band.
void make_noise_png(const fs::path& file) {
  constexpr int side = 3500;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
  cairo_surface_flush(image);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int y = 0; y < side; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < side; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      row[x] = static_cast<std::uint32_t>(state) & 0x00ffffffu;
    }
  }
  cairo_surface_mark_dirty(image);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 150, 300, 2600, 220);
  cairo_fill(cr);
  write_line(cr, 200, 450, 120, "Home insurance policy 2025");
  cairo_destroy(cr);
  cairo_surface_write_to_png(image, file.c_str());
  cairo_surface_destroy(image);
}

// A three-page PDF cut off a little past its middle: no cross-reference table,
// no end.
void make_truncated_pdf(const fs::path& file) {
  fs::path whole = file.parent_path() / "whole.pdf";
  cairo_surface_t* pdf = cairo_pdf_surface_create(whole.c_str(), 595, 842);
  cairo_t* cr = cairo_create(pdf);
  for (int page = 1; page <= 3; ++page) {
    write_line(cr, 60, 90, 14, "Statement of account, page " + std::to_string(page));
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(pdf);
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(whole);
  std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
}

// The file names of the library's documents.
std::set<std::string> file_names(Page& page) {
  std::set<std::string> names;
  auto docs = nlohmann::json::parse(command(page, "list_documents"), nullptr, false);
  if (!docs.is_array()) return names;
  for (const auto& d : docs)
    if (d.is_object() && d.contains("fileName") && d["fileName"].is_string())
      names.insert(d["fileName"].get<std::string>());
  return names;
}

bool holds_all(const std::set<std::string>& names, const std::vector<std::string>& wanted) {
  for (const auto& w : wanted)
    if (!names.contains(w)) return false;
  return true;
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " | ") + n;
  return out;
}

std::string picture_row() {
  return "[...document.querySelectorAll('.doc-row')].find(r => r.querySelector('.doc-title')?.textContent"
         " === 'Home insurance policy')";
}

void soak(GtkShell& shell, Page& page, Application&) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')"), "a new library opens");
  fs::path papers = fs::path(env("TESSALY_DIR")).parent_path() / "papers";
  fs::create_directories(papers);
  const fs::path picture = papers / "home insurance policy.png";
  const fs::path truncated = papers / "statement – cut off.pdf";
  const fs::path empty = papers / "empty scan.pdf";
  make_noise_png(picture);
  make_truncated_pdf(truncated);
  std::ofstream(empty, std::ios::binary).flush();
  note("picture of " + std::to_string(fs::file_size(picture) / (1024 * 1024)) + " MB");

  // Each round brings text files of its own (new documents to import and
  // read), beside the same picture and PDFs (already in the library after
  // the first round).
  std::vector<std::string> expected = {picture.filename().string(), truncated.filename().string()};
  for (int round = 1; round <= kRounds; ++round) {
    const std::string n = std::to_string(round);
    const fs::path dash = papers / ("-  Übergabe  Protokoll (Kopie " + n + ").txt");
    const fs::path spaces = papers / ("  notes  with   spaces ✓ " + n + " .txt");
    std::ofstream(dash) << "Handover report " << n << "\nMeter 4711, three keys.\n";
    std::ofstream(spaces) << "Notes for round " << n << "\nCall the insurer about the policy.\n";
    expected.push_back(dash.filename().string());
    expected.push_back(spaces.filename().string());

    shell.emit("file-drop",
               {{"paths", {picture.string(), truncated.string(), empty.string(), dash.string(), spaces.string()}}});
    std::set<std::string> names;
    bool imported = spin_until(
        [&] {
          names = file_names(page);
          return holds_all(names, expected);
        },
        60s);
    check(imported, "round " + n + ": the batch is imported", joined(names));
    if (round == 1)
      check(page.wait(picture_row() + "?.querySelector('[data-reading=reading], [data-reading=waiting]')"),
            "the picture is being read or waits for it",
            page.eval("return " + picture_row() + "?.textContent ?? null;"));
    if (round == 2) {
      // The picture's bytes go to the page whole through the one-time hand-off.
      std::string size = page.eval(
          "const docs = await window.__TESSALY__.invoke('list_documents', {});"
          "const doc = docs.find(d => d.fileName === " +
          js(picture.filename().string()) +
          ");"
          "return (await window.__TESSALY__.invoke('document_bytes', {id: doc.id})).byteLength;");
      check(size == std::to_string(fs::file_size(picture)), "the picture's bytes reach the page whole", size);
    }
    // A question the person takes their time over: while it is open the
    // page is left alone, and its answer comes after that quiet stretch.
    page.eval(
        "window.__answer = null;"
        "window.__TESSALY__.invoke('plugin:dialog|ask', {title: 'Import more?', message: 'Import more files?'})"
        ".then((v) => { window.__answer = {value: v}; }, (e) => { window.__answer = {error: String(e)}; });"
        "return 1;");
    GtkWindow* dialog = nullptr;
    check(spin_until([&] { return (dialog = find_dialog("Import more?")) != nullptr; }, 10s),
          "round " + n + ": the question is asked");
    spin_for(kLeftAlone);
    if (dialog) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    check(page.wait("window.__answer !== null") && page.eval("return window.__answer;") == R"({"value":true})",
          "round " + n + ": the late answer reaches the page", page.eval("return window.__answer;"));
    // The page carries on at once: calls with large messages, one after another.
    check(
        page.eval("const pad = 'p'.repeat(1 << 18); let n = 0;"
                  "for (let i = 0; i < 30; i++) n += (await window.__TESSALY__.invoke('list_documents', {pad})).length;"
                  "return n > 0;") == "true",
        "round " + n + ": the window answers a burst of calls");
  }

  // The long reading ends one way or another; then the page is left alone
  // once more after its answer arrived.
  const std::string row = picture_row();
  check(page.wait(
            row + " && (" + row + ".dataset.status === 'read' || " + row + ".querySelector('[data-reading=failed]'))",
            300s),
        "the picture's reading ends", page.eval("return " + row + "?.textContent ?? null;"));
  spin_for(kLeftAlone);

  check(gtk_widget_get_visible(GTK_WIDGET(shell.main_window()->window())), "the window is still shown");
  auto stats = nlohmann::json::parse(command(page, "library_stats"), nullptr, false);
  check(stats.is_object(), "the window answers a command", stats.dump());
  auto names = file_names(page);
  check(holds_all(names, expected), "every file that can be a document is in the library", joined(names));
  check(page.wait("document.querySelectorAll('.doc-row').length >= " + std::to_string(expected.size())),
        "the documents are listed in the window");
}

}  // namespace

int main(int argc, char** argv) {
  if (!start_window_process(argc, argv)) return 1;
  const fs::path run_folder = fresh_library_folder("tessaly-soak");
  if (run_folder.empty()) return 1;
  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application& application) { soak(shell, page, application); };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(run_folder, ec);
  return finish_run(status);
}
