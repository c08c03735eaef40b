// The window at rest: the processor time its page's process takes over some
// seconds of nothing happening, with the assistant on and a library holding a
// blank scan (a paper the passes cannot work on, which must not keep them
// going), against the same window with an empty library and the assistant
// off, measured in the same run. The goal is absolute: under 1 % of one core.
// The application's own process is measured alongside. Runs itself under a
// virtual display, a private bus and a throwaway keyring when it has none.
#include <cairo.h>
#include <fmt/core.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "window_app.h"
#include "window_bench_start.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

constexpr auto kSettle = std::chrono::seconds(8);
constexpr auto kMeasured = std::chrono::seconds(15);

bool failed = false;

void need(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    failed = true;
  }
}

// Fields of /proc/<pid>/stat after the command's name: the parent is the
// second, user and system time the 12th and 13th.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string line;
  std::getline(in, line);
  auto close = line.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

bool descends_from(pid_t pid, pid_t ancestor) {
  for (int depth = 0; depth < 4 && pid > 1; ++depth) {
    auto fields = stat_fields(pid);
    if (fields.size() < 2) return false;
    pid = std::stoi(fields[1]);
    if (pid == ancestor) return true;
  }
  return false;
}

// The page's processes of this run (another run's windows may be about).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.find("WebKitWebProces") == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (descends_from(pid, getpid())) found.push_back(pid);
  }
  return found;
}

// Processor time in seconds, user and system.
double cpu_seconds(const std::vector<pid_t>& pids) {
  double ticks = 0;
  for (pid_t pid : pids) {
    auto fields = stat_fields(pid);
    if (fields.size() > 12) ticks += std::stod(fields[11]) + std::stod(fields[12]);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Share {
  double web = 0;  // percent of one core
  double app = 0;
};

// The share of a core each process took while the window sat still.
Share at_rest() {
  spin_for(kSettle);
  const auto pids = web_processes();
  need(!pids.empty(), "the page's process is found");
  const double web0 = cpu_seconds(pids), app0 = cpu_seconds({getpid()});
  const auto t0 = std::chrono::steady_clock::now();
  spin_for(kMeasured);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return {100 * (cpu_seconds(pids) - web0) / seconds, 100 * (cpu_seconds({getpid()}) - app0) / seconds};
}

void make_blank_png(const fs::path& file) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1240, 1754);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(image, file.c_str());
  cairo_surface_destroy(image);
}

}  // namespace

int main(int argc, char** argv) {
  auto started = window_bench::start(argc, argv);
  if (!started) return 1;
  const fs::path root = *started;
  const fs::path blank = root / "blank-scan.png";
  make_blank_png(blank);

  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens");
    need(page.wait("document.querySelector('[data-assistant=\"off\"]')"), "the assistant starts off");
    const Share empty = at_rest();

    // The assistant on (a local model chosen; no request is due, so none needs answering), then the blank scan.
    page.eval(
        "localStorage.setItem('tessaly.assistant.choice', JSON.stringify({provider: 'ollama', model: "
        "'stand-in:latest'})); location.reload(); return 1;");
    spin_for(std::chrono::milliseconds(500));
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens again");
    need(page.wait("document.querySelector('[data-assistant]')?.dataset.assistant !== 'off'"), "the assistant is on");
    shell.emit("file-drop", {{"paths", {blank.string()}}});
    need(page.wait("[...document.querySelectorAll('.doc-row .badge')].some(b => b.textContent === 'No text found')",
                   std::chrono::minutes(2)),
         "the blank scan is read");
    need(page.wait("document.querySelector('[data-assistant=\"idle\"]')", std::chrono::minutes(1)),
         "the assistant settles");
    const Share blank_scan = at_rest();
    need(page.eval("return document.querySelector('[data-assistant]').dataset.assistant;") == "\"idle\"",
         "the assistant is still at rest");

    fmt::print(
        "window at rest for {} s: with the assistant on and a blank scan the page's process takes {:.2f} % of a core "
        "(the application {:.2f} %); empty with the assistant off {:.2f} % (the application {:.2f} %); "
        "ours/baseline = {:.2f} (goal: the page under 1 % of a core)\n",
        kMeasured.count(), blank_scan.web, blank_scan.app, empty.web, empty.app,
        empty.web > 0 ? blank_scan.web / empty.web : 0.0);
    need(blank_scan.web < 1.0, "the page at rest takes under 1 % of a core");
  };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status == 0 && !failed ? 0 : 1;
}
