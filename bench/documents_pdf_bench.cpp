// Tessaly beside Recoll on a folder of PDFs as people have them, with scans
// and office files among them, from nothing to every file searchable:
//
// - the folder: PDFs made by the programs PDFs come from (bench/pdf_corpus.py:
//   TeX engines in German, French and English, justified and hyphenated,
//   accents drawn as glyphs of their own, two and three columns, a manual of
//   1,000 pages; cairo, a word at a time and set by Pango in columns;
//   groff through Ghostscript's ps2pdf; scanned pages), and the scans, Word
//   files, workbooks and text files of bench/mixed_corpus.h. Made once and
//   kept in the build tree (TESSALY_BENCH_CACHE), one folder a scale.
// - ours: the window's own reading code (web/src/reading and web/src/api,
//   run by Node.js; bench/pdf/read_folder.ts) driving tessaly-headless,
//   timed from the import call to the last reading saved; the memory is that of
//   the whole tree: Node.js as the page's process with its renderer
//   workers, tessaly-headless, its recognition server and children.
// - Recoll: recollindex with its PDF helper (pdftotext, and recognition of
//   PDFs without text with tesseract) and its recognition of images, in a
//   throwaway configuration, its cache inside it.
// - pdftotext alone over the same PDFs, as many at once as there are cores.
//
// Printed: time to searchable against Recoll (goal <= 0.7), peak memory of
// the whole reading tree against Recoll's (proportional set size; goal <=
// 1.0), text PDFs searchable against pdftotext, and the words of each text
// PDF that pdftotext finds and we miss and the other way round, by cause
// (bench/pdf/compare_words.ts; goal: none we miss), with the scanned PDFs'
// words against Recoll's recognition; and for each side, the words the PDFs
// were written with that its text misses.
//
// Both sides run on the same cores: TESSALY_BENCH_CPUS ("0-3", "0,2,4")
// pins the benchmark and everything it starts; all of this process's
// otherwise. Rounds interleave both sides, each from nothing; the fastest of
// each counts (TESSALY_BENCH_ROUNDS, 2 by default). TESSALY_BENCH_SCALE makes
// the folder smaller. Needs the packages scripts/install-bench-deps installs.
#include <fcntl.h>
#include <fmt/core.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "pdf_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::bench;
using Clock = std::chrono::steady_clock;

[[noreturn]] void missing(const std::string& what) {
  fmt::print(stderr, "documents_pdf_bench: {} (scripts/install-bench-deps installs what it needs)\n", what);
  std::exit(1);
}

double seconds_since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

std::string program(const char* name) {
  auto found = find_on_path(name);
  if (!found) missing(fmt::format("{} is not on PATH", name));
  return found->string();
}

// The cores named by TESSALY_BENCH_CPUS, for this process and all it starts.
int pin_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (const char* text = std::getenv("TESSALY_BENCH_CPUS")) {
    std::string list = text;
    for (std::size_t at = 0; at < list.size();) {
      std::size_t comma = list.find(',', at);
      std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      const auto dash = part.find('-');
      const int first = std::atoi(part.c_str());
      const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
      for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
      at = comma == std::string::npos ? list.size() : comma + 1;
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) missing("TESSALY_BENCH_CPUS names cores this machine lacks");
  }
  sched_getaffinity(0, sizeof set, &set);
  return CPU_COUNT(&set);
}

fs::path recoll_config(const fs::path& dir, const PdfFolder& folder) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "recoll.conf") << "topdirs = " << folder.pdfs_folder.string() << " "
                                     << folder.others_folder.string() << "\n"
                                     << "loglevel = 1\nnoaspell = 1\n"
                                     << "ocrprogs = tesseract\ntesseractlang = eng+spa\n"
                                     << "pdfocr = 1\n"
                                     << "ocrcachedir = " << (dir / "ocrcache").string() << "\n"
                                     << "idxniceprio = 0\n";
  std::ofstream(dir / "mimeconf") << "[index]\n"
                                  << "image/png = exec rclocr.py;mimetype=text/plain;charset=utf-8\n"
                                  << "image/jpeg = exec rclocr.py;mimetype=text/plain;charset=utf-8\n";
  return dir;
}

struct Side {
  double seconds = 1e30;
  double pss_mb = 0;
  double rss_mb = 0;
  int processes = 0;
};

Side recollindex_run(const std::string& recollindex, const fs::path& config) {
  const fs::path log = config / "recollindex.log";
  const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto began = Clock::now();
  const pid_t pid = spawn_in({recollindex, "-c", config.string()}, {}, err, err);
  TreeMemory memory(pid);
  const int status = wait_for(pid);
  Side side;
  side.seconds = seconds_since(began);
  memory.stop();
  ::close(err);
  if (status != 0) missing(fmt::format("recollindex failed ({})", status));
  side.pss_mb = memory.peak_pss_mb();
  side.rss_mb = memory.peak_rss_mb();
  side.processes = memory.most_processes();
  return side;
}

std::vector<std::string> node_script(const std::string& script) {
  return {TESSALY_NODE, TESSALY_SOURCE_DIR "/web/node_modules/.bin/vite-node",
          TESSALY_SOURCE_DIR "/bench/pdf/" + script};
}

// pdftotext over the PDFs, `width` at a time; the seconds until the last is done.
double pdftotext_run(const std::string& pdftotext, const std::vector<fs::path>& pdfs, const fs::path& out, int width) {
  fs::remove_all(out);
  fs::create_directories(out);
  const auto began = Clock::now();
  std::size_t next = 0;
  int running = 0;
  while (next < pdfs.size() || running > 0) {
    while (running < width && next < pdfs.size()) {
      const auto& pdf = pdfs[next++];
      spawn_in({pdftotext, "-enc", "UTF-8", pdf.string(), (out / (pdf.filename().string() + ".txt")).string()}, {}, -1,
               -1);
      ++running;
    }
    int status = 0;
    if (::wait(&status) > 0) --running;
  }
  return seconds_since(began);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("TESSALY_BENCH_INNER")) {
    setenv("TESSALY_BENCH_INNER", "1", 1);
    std::string keyring = TESSALY_SOURCE_DIR "/tests/secrets/with_keyring.sh";
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<char*> args{keyring.data(), self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(keyring.c_str(), args.data());
    std::perror("documents_pdf_bench: cannot start inside a private bus");
    return 1;
  }
  // Recognition on one thread a page, on both sides (see documents_mixed_bench).
  setenv("OMP_THREAD_LIMIT", "1", 1);
  const int cores = pin_cores();
  const std::string recollindex = program("recollindex");
  const std::string pdftotext = program("pdftotext");
  if (!fs::exists(kBenchPython)) missing(fmt::format("{} is missing", kBenchPython));

  const char* scale_text = std::getenv("TESSALY_BENCH_SCALE");
  const double scale = scale_text && std::atof(scale_text) > 0 ? std::min(1.0, std::atof(scale_text)) : 1.0;
  const char* cache_text = std::getenv("TESSALY_BENCH_CACHE");
  const PdfFolder files = pdf_folder(cache_text ? cache_text : TESSALY_BENCH_CACHE, scale,
                                     scaled({.scans = 10, .word = 40, .workbooks = 30, .text = 80}));
  const std::vector<std::string> paths = files.paths();
  fmt::print(
      "folder: {} text PDFs (a manual of 1,000 pages among them at full scale), {} scanned PDFs, {} other files; "
      "{} cores\n",
      files.text_pdfs.size(), files.scanned_pdfs.size(), files.others.size(), cores);
  std::fflush(stdout);

  std::string pattern = (fs::temp_directory_path() / "tessaly-pdf-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) missing("no temporary folder");
  const fs::path root = pattern;

  const int rounds = env_int("TESSALY_BENCH_ROUNDS", 2);
  NodeReading ours_best{.seconds = 1e30};
  Side peer_best;
  double ours_pss = 0, peer_pss = 0, ours_rss = 0, peer_rss = 0;
  int peer_processes = 0, ours_processes = 0;
  fs::path config;
  const fs::path texts = root / "ours.jsonl";
  for (int round = 0; round < rounds; ++round) {
    config = recoll_config(root / "recoll", files);
    const Side peer = recollindex_run(recollindex, config);
    const fs::path library = root / fmt::format("library-{}", round);
    NodeReading ours = read_with_window_code(library, paths, texts, true);
    // From the import, as a drop on the window is timed.
    ours.seconds = ours.read["allSeconds"].get<double>();
    fs::remove_all(library);
    const auto& read = ours.read;
    if (!read["failures"].empty())
      fmt::print("  our readings that failed: {} (first: {})\n", read["failures"].size(),
                 read["failures"][0].get<std::string>());
    fmt::print(
        "round {}: ours {:.1f} s (small files at {:.1f} s, text PDFs at {:.1f} s, scans at {:.1f} s), peak {:.0f} MB "
        "in "
        "up to {} processes; recollindex {:.1f} s, peak {:.0f} MB in up to {} processes\n",
        round + 1, ours.seconds, read["smallSeconds"].get<double>(), read["pdfSeconds"].get<double>(),
        read["scannedSeconds"].get<double>(), ours.pss_mb, ours.processes, peer.seconds, peer.pss_mb, peer.processes);
    std::fflush(stdout);
    if (ours.seconds < ours_best.seconds) ours_best = ours;
    if (peer.seconds < peer_best.seconds) peer_best = peer;
    ours_pss = std::max(ours_pss, ours.pss_mb);
    ours_rss = std::max(ours_rss, ours.rss_mb);
    peer_pss = std::max(peer_pss, peer.pss_mb);
    peer_rss = std::max(peer_rss, peer.rss_mb);
    peer_processes = std::max(peer_processes, peer.processes);
    ours_processes = std::max(ours_processes, ours.processes);
  }

  double pdftotext_best = 1e30;
  for (int round = 0; round < rounds; ++round)
    pdftotext_best = std::min(pdftotext_best, pdftotext_run(pdftotext, files.text_pdfs, root / "pdftotext", cores));
  // The scanned ones too, for the comparison of words (they give no text).
  std::vector<fs::path> pdfs = files.text_pdfs;
  pdfs.insert(pdfs.end(), files.scanned_pdfs.begin(), files.scanned_pdfs.end());
  pdftotext_run(pdftotext, pdfs, root / "pdftotext", cores);

  // Recoll's text of every PDF, from the last round's index.
  const fs::path recoll_texts = root / "recoll.jsonl";
  {
    const int fd = ::open(recoll_texts.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int status = wait_for(spawn_in(
        {kBenchPython, TESSALY_SOURCE_DIR "/bench/recoll_texts.py", config.string(), files.pdfs_folder.string()}, {},
        fd, -1));
    ::close(fd);
    if (status != 0) missing("python3-recoll could not list the index");
  }
  auto compare = node_script("compare_words.ts");
  compare.insert(compare.end(), {texts.string(), (root / "pdftotext").string(), recoll_texts.string(),
                                 (files.pdfs_folder / ".manifest.json").string()});
  std::fflush(stdout);
  if (wait_for(spawn_in(compare, TESSALY_SOURCE_DIR "/web", -1, -1)) != 0) missing("compare_words.ts failed");

  const double ours_pdfs = ours_best.read["pdfSeconds"].get<double>() - ours_best.read["importSeconds"].get<double>();
  fmt::print(
      "{} text PDFs searchable in the drop, after their import: ours {:.1f} s; pdftotext alone over them, {} at "
      "once: {:.1f} s ({:.1f} times as long)\n",
      files.text_pdfs.size(), ours_pdfs, cores, pdftotext_best, ours_pdfs / pdftotext_best);
  fmt::print("{} files to searchable: ours/recollindex = {:.1f} s / {:.1f} s = {:.2f} (goal <= 0.7)\n", paths.size(),
             ours_best.seconds, peer_best.seconds, ours_best.seconds / peer_best.seconds);
  fmt::print(
      "peak memory of the reading tree: ours/Recoll's = {:.0f} MB / {:.0f} MB = {:.2f} (goal <= 1.0; proportional set "
      "size, ours in up to {} processes, Recoll's in up to {}; resident sums {:.0f} MB / {:.0f} MB)\n",
      ours_pss, peer_pss, ours_pss / peer_pss, ours_processes, peer_processes, ours_rss, peer_rss);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
