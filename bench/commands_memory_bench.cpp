// Peak memory of importing a 1 GiB file and of document_bytes of it through
// the headless shell (the reply's base64 line read back whole), against the
// file's size. Each runs in a process of its own, started afresh from this
// program, so its peak (getrusage's maximum resident size) is its alone; a
// process that only opens the library is measured alongside, to show what
// the file itself adds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "app/schema_additions.h"
#include "core/files.h"
#include "documents/import.h"
#include "incompressible_input.h"
#include "keys/library_keys.h"
#include "shell/headless/headless_shell.h"
#include "store/library.h"

namespace {

using namespace tessaly;
namespace fs = std::filesystem;

constexpr std::size_t kFileSize = std::size_t{1} << 30;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "bench failed: {}\n", what);
  std::exit(1);
}

std::shared_ptr<Store> open_bench_library(const fs::path& folder) {
  MasterKey master;
  std::iota(master.begin(), master.end(), 11);
  auto store = open_library(folder, derive_library_keys(master), module_schema_additions());
  if (!store) die(store.error());
  return std::move(*store);
}

long peak_kib() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The child's side: one operation, then its peak and a result on stdout.
int child(const std::string& what, const fs::path& folder, const std::string& arg) {
  auto store = open_bench_library(folder);
  if (what == "open") {
    fmt::print("{} -\n", peak_kib());
    return 0;
  }
  if (what == "import") {
    auto result = import_documents(*store, {arg});
    if (result.added.size() != 1) die(result.failed.empty() ? "not imported" : result.failed[0].second);
    fmt::print("{} {}\n", peak_kib(), result.added[0].id);
    return 0;
  }
  // document_bytes through the headless shell, its reply line read (and
  // let go of) by a reader as a front end would read it.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  const std::string call = R"({"id":1,"cmd":"document_bytes","args":{"id":")" + arg + "\"}}\n";
  if (!write_all(in[1], call)) die("call");
  ::close(in[1]);
  std::size_t line = 0;
  std::thread reader([&] {
    std::vector<char> buffer(1 << 20);
    for (;;) {
      ssize_t n = ::read(out[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      line += static_cast<std::size_t>(n);
    }
  });
  {
    HeadlessShell shell(in[0], out[1]);
    shell.store = store;
    Dispatcher dispatcher(shell);
    (void)shell.serve(dispatcher);
    shell.store.reset();
  }
  ::close(out[1]);
  reader.join();
  const std::size_t expected = std::string(R"({"id":1,"raw":""})").size() + 1 + (kFileSize + 2) / 3 * 4;
  if (line != expected) die(fmt::format("the reply has {} characters, not {}", line, expected));
  fmt::print("{} -\n", peak_kib());
  return 0;
}

// Runs this program as a child and reads its two words.
std::pair<long, std::string> run_child(const std::string& what, const fs::path& folder, const std::string& arg) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) die("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string folder_text = folder.string();
    std::vector<char*> argv{self.data(),        const_cast<char*>("--child"),   const_cast<char*>(what.c_str()),
                            folder_text.data(), const_cast<char*>(arg.c_str()), nullptr};
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(what + " child failed");
  auto space = text.find(' ');
  if (space == std::string::npos) die(what + ": " + text);
  auto end = text.find('\n');
  return {std::stol(text.substr(0, space)), text.substr(space + 1, end - space - 1)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4]);

  std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) die("mkdtemp");
  const fs::path root = pattern;
  const fs::path folder = root / "library";
  const fs::path input = root / "scan.bin";
  if (!bench::write_incompressible(input, kFileSize)) die("input");

  const auto [open_peak, unused] = run_child("open", folder, "-");
  const auto [import_peak, id] = run_child("import", folder, input.string());
  fs::remove(input);
  const auto [bytes_peak, unused2] = run_child("bytes", folder, id);
  fs::remove_all(root);

  const double size_kib = static_cast<double>(kFileSize) / 1024.0;
  auto report = [&](const char* what, long peak) {
    fmt::print("{}: peak {:.0f} MiB for a {:.0f} MiB file: ratio {:.2f} (goal <= 3), {:.2f} beyond the open library\n",
               what, peak / 1024.0, size_kib / 1024.0, peak / size_kib, (peak - open_peak) / size_kib);
  };
  fmt::print("an open library alone: peak {:.0f} MiB\n", open_peak / 1024.0);
  report("import_files", import_peak);
  report("document_bytes in the headless shell", bytes_peak);
  return 0;
}
