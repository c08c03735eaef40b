// Peak memory of document_bytes of a 1 GiB document in the desktop shell,
// asked for by the real page, against the document's size: the
// application's process (the library, the command and its reply to the
// page) and the page's own process (the bytes it receives), each measured
// from a peak reset just before the call. Runs itself under a virtual
// display, a private bus and a throwaway keyring when it has none.
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/unique_fd.h"
#include "documents/import.h"
#include "store/store.h"
#include "window_app.h"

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

// Writes the input; gives the XOR of its 32-bit words, which the page
// checks the bytes it got against.
std::uint32_t write_input(const fs::path& path) {
  std::uint32_t check = 0;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::vector<std::uint64_t> piece((16u << 20) / sizeof(std::uint64_t));
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::size_t done = 0; done < kFileSize; done += piece.size() * sizeof(std::uint64_t)) {
    for (auto& word : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      word = x;
      check ^= static_cast<std::uint32_t>(x) ^ static_cast<std::uint32_t>(x >> 32);
    }
    need(write_all(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size() * 8))
             .has_value(),
         "input");
  }
  return check;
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

// Runs an async script body and gives its JSON result. The main loop is
// run without pause, as the application runs it, so the app scheme streams
// the bytes at full speed.
std::string run_script(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          o->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          o->text = std::string("script failed: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        o->done = true;
      },
      &out);
  while (!out.done) g_main_context_iteration(nullptr, TRUE);
  return out.text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("TESSALY_BENCH_INNER")) {
    setenv("TESSALY_BENCH_INNER", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string keyring = TESSALY_SOURCE_DIR "/tests/secrets/with_keyring.sh";
    std::vector<const char*> args{keyring.c_str(), "xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", self.c_str(), nullptr};
    execv(keyring.c_str(), const_cast<char* const*>(args.data()));
    std::perror("bench: cannot start under a virtual display");
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "tessaly-web-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  fs::path root = pattern;
  setenv("TESSALY_DIR", (root / "library").c_str(), 1);
  const fs::path input = root / "scan.bin";
  const std::uint32_t check = write_input(input);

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
    std::string got = run_script(page.view(), "const b = await __TESSALY__.invoke('document_bytes', {id: " +
                                    js(imported.added[0].id) +
                                    "}); const w = new Uint32Array(b); let x = 0;"
                                    "for (let i = 0; i < w.length; i++) x ^= w[i];"
                                    "return [b.byteLength, x >>> 0];");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    need(got == fmt::format("[{},{}]", kFileSize, check), "the bytes arrive whole: " + got);
    const double size_kib = kFileSize / 1024.0;
    const long app_peak = status_kib(getpid(), "VmHWM");
    const long web_peak = status_kib(web, "VmHWM");
    fmt::print("document_bytes of a {:.0f} MiB document in the desktop shell ({:.1f} s, the page's check included):\n",
               size_kib / 1024, seconds);
    fmt::print("  the application: peak {:.0f} MiB, {:.2f} of the size beyond what it held before (goal <= 3)\n",
               app_peak / 1024.0, (app_peak - app_before) / size_kib);
    fmt::print("  the page: peak {:.0f} MiB, {:.2f} of the size beyond what it held before\n", web_peak / 1024.0,
               (web_peak - web_before) / size_kib);
  };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status == 0 && !failed ? 0 : 1;
}
