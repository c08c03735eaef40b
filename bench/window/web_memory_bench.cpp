// Peak memory of document_bytes of a 1 GiB document in the desktop shell,
// asked for by the real page, against the document's size: the
// application's process (the library, the command and its reply to the
// page) and the page's own process (the bytes it receives), each measured
// from a peak reset just before the call. Runs itself under a virtual
// display, a private bus and a throwaway keyring when it has none.
#include <dirent.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/import.h"
#include "incompressible_input.h"
#include "store/store.h"
#include "window_app.h"
#include "window_bench_start.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

constexpr std::size_t kFileSize = std::size_t{1} << 30;

bool failed = false;

void need(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    failed = true;
  }
}

// A field of /proc/<pid>/status in KiB.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The peak from now on ("5" resets it to the present size).
void reset_peak(pid_t pid) { std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5"; }

// The page's process: the largest process whose name says so.
pid_t web_process() {
  pid_t found = -1;
  long largest = -1;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (command.find("WebKitWebProces") == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (long rss = status_kib(pid, "VmRSS"); rss > largest) {
      largest = rss;
      found = pid;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  auto started = window_bench::start(argc, argv);
  if (!started) return 1;
  const fs::path root = *started;
  const fs::path input = root / "scan.bin";
  auto written = bench::write_incompressible(input, kFileSize);
  need(written.has_value(), "input");
  const std::uint32_t check = written ? *written : 0;

  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens");
    auto imported = import_documents(*shell.store, {input.string()});
    need(imported.added.size() == 1, "import");
    if (imported.added.empty()) return;
    fs::remove(input);
    const pid_t web = web_process();
    need(web > 0, "the page's process");
    reset_peak(getpid());
    reset_peak(web);
    const long app_before = status_kib(getpid(), "VmRSS");
    const long web_before = status_kib(web, "VmRSS");
    const auto started = std::chrono::steady_clock::now();
    // A gibibyte reaches the page in small pieces: minutes, not seconds.
    std::string got =
        page.eval("const b = await __TESSALY__.invoke('document_bytes', {id: " + js(imported.added[0].id) +
                      "}); const w = new Uint32Array(b); let x = 0;"
                      "for (let i = 0; i < w.length; i++) x ^= w[i];"
                      "return [b.byteLength, x >>> 0];",
                  std::chrono::minutes(30));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    need(got == fmt::format("[{},{}]", kFileSize, check), "the bytes arrive whole: " + got);
    const double size_kib = kFileSize / 1024.0;
    const long app_peak = status_kib(getpid(), "VmHWM");
    const long web_peak = status_kib(web, "VmHWM");
    fmt::print("document_bytes of a {:.0f} MiB document in the desktop shell ({:.1f} s, the page's check included):\n",
               size_kib / 1024, seconds);
    fmt::print("  the application: peak {:.0f} MiB, {:.2f} of the size beyond what it held before (goal <= 3)\n",
               app_peak / 1024.0, (app_peak - app_before) / size_kib);
    if (web_peak < 0) {
      // WebKit may end a page's process that holds this much once the
      // script is done, before its peak is read.
      fmt::print("  the page: its process ended before its peak could be read\n");
    } else {
      fmt::print("  the page: peak {:.0f} MiB, {:.2f} of the size beyond what it held before\n", web_peak / 1024.0,
                 (web_peak - web_before) / size_kib);
    }
  };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status == 0 && !failed ? 0 : 1;
}
