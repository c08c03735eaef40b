#pragma once
// What the benchmarks with PDFs share: their folder, made once into the
// build tree (bench/pdf_corpus.py for the PDFs, bench/mixed_corpus.h for
// scans, Word files, workbooks and text files beside them), and the
// window's own reading code run by Node.js against tessaly-headless
// (bench/pdf/read_folder.ts, bundled by bench/pdf/bundle.mjs).
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "headless_lanes.h"
#include "mixed_corpus.h"
#include "run_quietly.h"

extern char** environ;

namespace tessaly::bench {

namespace pdf_detail {

[[noreturn]] inline void fail(const std::string& what) {
  fmt::print(stderr, "bench: {} (scripts/install-bench-deps installs what the benchmarks need)\n", what);
  std::exit(1);
}

}  // namespace pdf_detail

inline constexpr const char* kBenchPython = "/usr/bin/python3";

// A child with standard input from /dev/null, output and error on out and
// err (-1: this process's own), started in dir (empty: here).
inline pid_t spawn_in(const std::vector<std::string>& argv, const std::filesystem::path& dir, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) pdf_detail::fail(argv[0] + " could not be started");
  return pid;
}

struct PdfFolder {
  std::filesystem::path pdfs_folder, others_folder;
  std::vector<std::filesystem::path> text_pdfs, scanned_pdfs, others;
  std::vector<std::string> paths() const {
    std::vector<std::string> all;
    for (const auto* list : {&text_pdfs, &scanned_pdfs, &others})
      for (const auto& p : *list) all.push_back(p.string());
    return all;
  }
};

// The PDFs at this scale and the other files in these numbers
// (mixed_corpus.h), each in a folder of its own under cache, made when it is
// not there yet.
inline PdfFolder pdf_folder(const std::filesystem::path& cache, double scale, CorpusSize others) {
  namespace fs = std::filesystem;
  PdfFolder c;
  const fs::path pdfs = c.pdfs_folder = cache / fmt::format("pdfs-{}", scale);
  if (!fs::exists(pdfs)) {
    for (const char* tool : {"pdflatex", "lualatex", "groff", "ps2pdf", "convert"})
      if (!find_on_path(tool)) pdf_detail::fail(fmt::format("{} is not on PATH", tool));
    fmt::print("making the PDFs (once; kept in {})…\n", pdfs.string());
    std::fflush(stdout);
    const auto began = LaneClock::now();
    if (wait_for(
            spawn_in({kBenchPython, TESSALY_SOURCE_DIR "/bench/pdf_corpus.py", pdfs.string(), fmt::format("{}", scale)},
                     {}, -1, -1)) != 0)
      pdf_detail::fail("bench/pdf_corpus.py could not make the PDFs");
    fmt::print("  made in {:.0f} s\n", std::chrono::duration<double>(LaneClock::now() - began).count());
  }
  const fs::path rest = c.others_folder =
      cache / fmt::format("papers-{}-{}-{}-{}", others.scans, others.word, others.workbooks, others.text);
  if (!fs::exists(rest)) {
    const fs::path making = rest.string() + ".making";
    fs::remove_all(making);
    fs::create_directories(making);
    make_mixed_corpus(making, others);
    fs::rename(making, rest);
  }
  std::ifstream manifest(pdfs / ".manifest.json");
  for (const auto& entry : nlohmann::json::parse(manifest))
    (entry["kind"] == "scan" ? c.scanned_pdfs : c.text_pdfs).push_back(pdfs / entry["file"].get<std::string>());
  for (const auto& file : fs::directory_iterator(rest)) c.others.push_back(file.path());
  return c;
}

inline constexpr const char* kReader = TESSALY_SOURCE_DIR "/web/node_modules/.cache/tessaly-bench/read_folder.mjs";

// The window's reading code bundled for Node.js; once a process.
inline void bundle_reader() {
  static bool done = false;
  if (done) return;
  setenv("TESSALY_SOURCE_DIR", TESSALY_SOURCE_DIR, 1);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int status = wait_for(spawn_in({TESSALY_NODE, TESSALY_SOURCE_DIR "/bench/pdf/bundle.mjs"}, {}, null_fd, -1));
  ::close(null_fd);
  if (status != 0) pdf_detail::fail("bench/pdf/bundle.mjs could not bundle the reading code (npm ci in web/)");
  done = true;
}

struct NodeReading {
  double seconds = 0;   // from the start of Node.js until every file is read
  nlohmann::json read;  // read_folder.ts's own timings, from the import
  double pss_mb = 0, rss_mb = 0;
  int processes = 0;
};

// Reads the paths into a new library at `library` with the window's reading
// code; the texts saved go to `texts` as JSON lines. With `measure`, the
// memory of the whole tree (Node.js, tessaly-headless and what it starts) is
// sampled until every file is read.
inline NodeReading read_with_window_code(const std::filesystem::path& library, const std::vector<std::string>& paths,
                                         const std::filesystem::path& texts, bool measure) {
  bundle_reader();
  const std::filesystem::path list = library.string() + ".paths";
  {
    std::ofstream out(list);
    for (const auto& p : paths) out << p << "\n";
  }
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) pdf_detail::fail("no pipe");
  const auto began = LaneClock::now();
  const pid_t pid = spawn_in({TESSALY_NODE, kReader, TESSALY_HEADLESS, library.string(), list.string(), texts.string()},
                             {}, out[1], -1);
  ::close(out[1]);
  std::optional<TreeMemory> memory;
  if (measure) memory.emplace(pid);
  NodeReading reading;
  std::string buffered;
  char chunk[4096];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;) {
    buffered.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffered.find('\n')) != std::string::npos; buffered.erase(0, end + 1)) {
      auto line = nlohmann::json::parse(buffered.substr(0, end), nullptr, false);
      if (!line.is_object() || !line.contains("read")) continue;
      reading.seconds = std::chrono::duration<double>(LaneClock::now() - began).count();
      if (memory) memory->stop();
      reading.read = line["read"];
    }
  }
  ::close(out[0]);
  if (wait_for(pid) != 0 || reading.read.is_null()) pdf_detail::fail("bench/pdf/read_folder.ts failed");
  std::filesystem::remove(list);
  if (memory) {
    memory->stop();
    reading.pss_mb = memory->peak_pss_mb();
    reading.rss_mb = memory->peak_rss_mb();
    reading.processes = memory->most_processes();
  }
  return reading;
}

}  // namespace tessaly::bench
