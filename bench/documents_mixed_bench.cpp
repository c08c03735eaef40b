// Tessaly beside Recoll on a mixed folder of a person's papers (60 scans in
// English and Spanish with noise and tilt, 150 Word files, 100 workbooks, 300
// text files in UTF-8 and Windows-1252; bench/mixed_corpus.h), from nothing
// to every file searchable:
//
// - ours: a tessaly-headless process reads the folder as the window does
//   (bench/headless_lanes.h: one import, quick kinds three at a time,
//   recognition with 32 calls in flight, taken as memory allows), timed from
//   the import call to the last save_reading answered;
// - Recoll: recollindex on the folder with a throwaway configuration whose
//   images go to its OCR handler with tesseract in English and Spanish, its
//   OCR cache inside that configuration (so nothing is remembered from the
//   round before); its own indexing threads as it sets them itself.
//
// Printed: the time ratio (goal <= 0.5), the peak memory of our process tree
// (tessaly-headless, its recognition server and the children that read one
// page each, sharing the server's models) against Recoll's whole process tree (recollindex, its handlers and the
// tesseract programs they start; proportional set size sampled from /proc,
// goal <= 1.0), and, among the words our readers read from each file (a
// scan's page, word/document.xml, every cell, the whole text), the words each
// side misses: a word counts as found in a file when that file's searchable
// text holds it (ours: the saved pages; Recoll's: the text it keeps in its
// index). Word files also carry headers and footnotes, which we leave out by
// design; their words are no miss on either side.
//
// Rounds interleave both sides, each from nothing; the fastest of each side
// counts (TESSALY_BENCH_ROUNDS, 2 by default). TESSALY_BENCH_SCALE makes the
// folder smaller (0.1: a tenth of every kind). Runs itself again inside a
// private bus with a throwaway keyring, which tessaly-headless needs.
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.h"
#include "headless_lanes.h"
#include "mixed_corpus.h"
#include "readers/recognition/recognition_admission.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::bench;
using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";

[[noreturn]] void missing(const std::string& what) {
  fmt::print(stderr, "documents_mixed_bench: {} (scripts/install-deps installs recollcmd and python3-recoll)\n", what);
  std::exit(1);
}

double seconds_since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

pid_t spawn(const std::vector<std::string>& argv, int out, int err) {
  int error = 0;
  const pid_t pid = spawn_with_streams(argv, -1, out, err, &error);
  if (pid == 0) missing(argv[0] + " could not be started");
  return pid;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A configuration of its own that indexes only the folder, images by text
// recognition in both languages.
fs::path recoll_config(const fs::path& dir, const fs::path& folder) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "recoll.conf") << "topdirs = " << folder.string() << "\n"
                                     << "loglevel = 1\n"
                                     << "noaspell = 1\n"
                                     << "ocrprogs = tesseract\n"
                                     << "tesseractlang = eng+spa\n"
                                     << "ocrcachedir = " << (dir / "ocrcache").string()
                                     << "\n"
                                     // At the priority ours runs at: on a busy machine an indexer at
                                     // nice 19 (its default) would be timed mostly waiting.
                                     << "idxniceprio = 0\n";
  std::ofstream(dir / "mimeconf") << "[index]\n"
                                  << "image/png = exec rclocr.py;mimetype=text/plain;charset=utf-8\n"
                                  << "image/jpeg = exec rclocr.py;mimetype=text/plain;charset=utf-8\n";
  return dir;
}

struct Side {
  double seconds = 0;
  double pss_mb = 0;
  double rss_mb = 0;
  int processes = 0;
};

Side recollindex_run(const fs::path& recollindex, const fs::path& config) {
  const fs::path log = config / "recollindex.log";
  const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const auto began = Clock::now();
  const pid_t pid = spawn({recollindex.string(), "-c", config.string()}, err, err);
  TreeMemory memory(pid);
  const int status = wait_for(pid);
  Side side{seconds_since(began)};
  memory.stop();
  ::close(err);
  if (status != 0) missing(fmt::format("recollindex failed ({}): {}", status, file_text(log).substr(0, 2000)));
  side.pss_mb = memory.peak_pss_mb();
  side.rss_mb = memory.peak_rss_mb();
  side.processes = memory.most_processes();
  return side;
}

// Lower case, for the letters of the corpus (ASCII and Latin-1).
std::string lowered(std::string word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    auto c = static_cast<unsigned char>(word[i]);
    if (c >= 'A' && c <= 'Z') word[i] = static_cast<char>(c + 32);
    if (c == 0xC3 && i + 1 < word.size()) {
      auto n = static_cast<unsigned char>(word[i + 1]);
      if (n >= 0x80 && n <= 0x9E && n != 0x97) word[i + 1] = static_cast<char>(n + 0x20);
      ++i;
    }
  }
  return word;
}

// The words of a text: runs of letters (any byte past ASCII counts as one)
// and digits, lower case.
std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> out;
  std::string word;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c >= 0x80) {
      word += ch;
    } else if (!word.empty()) {
      out.insert(lowered(word));
      word.clear();
    }
  }
  if (!word.empty()) out.insert(lowered(word));
  return out;
}

struct Misses {
  std::map<std::string, int> by_kind;  // (file, word) pairs missed
  std::map<std::string, int> pairs_by_kind;
  std::vector<std::string> examples;
  std::set<std::pair<std::string, std::string>> pairs;
};

Misses misses(const std::vector<CorpusFile>& files, const std::map<std::string, std::set<std::string>>& found) {
  Misses m;
  for (const auto& f : files) {
    const std::string name = f.path.filename().string();
    const auto it = found.find(name);
    std::set<std::string> truth;
    for (const auto& w : f.words) truth.insert(lowered(w));
    m.pairs_by_kind[f.kind] += static_cast<int>(truth.size());
    for (const auto& w : truth) {
      if (it != found.end() && it->second.contains(w)) continue;
      ++m.by_kind[f.kind];
      m.pairs.insert({name, w});
      if (m.examples.size() < 24) m.examples.push_back(fmt::format("{} in \"{}\"", w, name));
    }
  }
  return m;
}

void print_misses(const char* side, const Misses& m) {
  int total = 0, pairs = 0;
  std::string kinds;
  for (const auto& [kind, count] : m.pairs_by_kind) {
    const int missed = m.by_kind.contains(kind) ? m.by_kind.at(kind) : 0;
    total += missed;
    pairs += count;
    kinds += fmt::format("{}{} {} of {}", kinds.empty() ? "" : ", ", kind, missed, count);
  }
  fmt::print("words {} misses: {} of {} (file, word) pairs ({})\n", side, total, pairs, kinds);
  if (!m.examples.empty()) {
    std::string list;
    for (const auto& e : m.examples) list += (list.empty() ? "" : "; ") + e;
    fmt::print("  e.g. {}\n", list);
  }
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
    std::perror("documents_mixed_bench: cannot start inside a private bus");
    return 1;
  }
  // The tesseract programs Recoll starts use one thread each, as our
  // recognition calls do: the indexer already runs several at once, and
  // their OpenMP threads spinning against each other (and against whatever
  // else the machine runs) makes one page take minutes instead of seconds.
  setenv("OMP_THREAD_LIMIT", "1", 1);
  auto recollindex = find_on_path("recollindex");
  if (!recollindex) missing("recollindex is not on PATH");
  if (!fs::exists(kPython)) missing(fmt::format("{} is missing", kPython));

  std::string pattern = (fs::temp_directory_path() / "tessaly-mixed-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) missing("no temporary folder");
  const fs::path root = pattern;
  const fs::path folder = root / "papers";
  fs::create_directories(folder);
  const auto size = scaled({});
  const auto made = Clock::now();
  const auto files = make_mixed_corpus(folder, size);
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path.string());
  fmt::print("corpus: {} scans, {} Word files, {} workbooks, {} text files, made in {:.1f} s\n", size.scans, size.word,
             size.workbooks, size.text, seconds_since(made));
  std::fflush(stdout);  // a long run shows how far it got

  const int rounds = env_int("TESSALY_BENCH_ROUNDS", 2);
  const LaneWidths widths;
  Side ours_best{1e30}, peer_best{1e30};
  double ours_pss = 0, peer_pss = 0, ours_rss = 0, peer_rss = 0, idle_pss = 0;
  int peer_processes = 0;
  std::map<std::string, std::set<std::string>> ours_found;
  fs::path config;
  for (int round = 0; round < rounds; ++round) {
    config = recoll_config(root / "recoll", folder);
    const Side peer = recollindex_run(*recollindex, config);

    const fs::path library = root / fmt::format("library-{}", round);
    Side ours;
    LaneTimes times;
    {
      HeadlessProcess app(TESSALY_HEADLESS, library);
      TreeMemory idle(app.pid());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      idle.stop();
      idle_pss = std::max(idle_pss, idle.peak_pss_mb());
      TreeMemory memory(app.pid());
      times = read_like_window(app, paths, widths);
      memory.stop();
      ours = {times.all_seconds, memory.peak_pss_mb(), memory.peak_rss_mb(), memory.most_processes()};
      if (round == rounds - 1) {
        for (const auto& [name, id] : times.ids) {
          std::string plain;
          const auto pages = app.call("document_pages", {{"id", id}});
          for (const auto& page : pages["ok"])
            plain += (page.is_string() ? page.get<std::string>() : page.value("text", std::string())) + "\n";
          ours_found[name] = words_of(plain);
        }
      }
    }
    fs::remove_all(library);
    if (!times.failures.empty())
      fmt::print("  our readings that failed: {} (first: {})\n", times.failures.size(), times.failures.front());
    fmt::print(
        "round {}: ours {:.1f} s (import {:.1f} s, quick lane done at {:.1f} s), peak {:.0f} MB; "
        "recollindex {:.1f} s, peak {:.0f} MB in up to {} processes\n",
        round + 1, ours.seconds, times.import_seconds, times.cheap_seconds, ours.pss_mb, peer.seconds, peer.pss_mb,
        peer.processes);
    std::fflush(stdout);
    if (ours.seconds < ours_best.seconds) ours_best = ours;
    if (peer.seconds < peer_best.seconds) peer_best = peer;
    ours_pss = std::max(ours_pss, ours.pss_mb);
    ours_rss = std::max(ours_rss, ours.rss_mb);
    peer_pss = std::max(peer_pss, peer.pss_mb);
    peer_rss = std::max(peer_rss, peer.rss_mb);
    peer_processes = std::max(peer_processes, peer.processes);
  }

  // Recoll's text of every file, from the last round's index.
  std::map<std::string, std::set<std::string>> peer_found;
  {
    const fs::path out = root / "recoll-texts.jsonl";
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int status = wait_for(
        spawn({kPython, TESSALY_SOURCE_DIR "/bench/recoll_texts.py", config.string(), folder.string()}, fd, -1));
    ::close(fd);
    if (status != 0) missing("python3-recoll could not list the index");
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      auto doc = nlohmann::json::parse(line);
      peer_found[doc["file"].get<std::string>()] = words_of(doc["text"].get<std::string>());
    }
  }
  const Misses ours_missed = misses(files, ours_found);
  const Misses peer_missed = misses(files, peer_found);
  print_misses("ours", ours_missed);
  print_misses("Recoll", peer_missed);
  std::vector<std::string> only_ours;
  for (const auto& pair : ours_missed.pairs)
    if (!peer_missed.pairs.contains(pair)) only_ours.push_back(fmt::format("{} in \"{}\"", pair.second, pair.first));
  fmt::print("words Recoll finds and we miss: {}{}\n", only_ours.size(), only_ours.empty() ? "" : ":");
  for (std::size_t i = 0; i < only_ours.size() && i < 40; ++i) fmt::print("  {}\n", only_ours[i]);

  fmt::print("{} files to searchable: ours/recollindex = {:.1f} s / {:.1f} s = {:.2f} (goal <= 0.5)\n", files.size(),
             ours_best.seconds, peer_best.seconds, ours_best.seconds / peer_best.seconds);
  fmt::print(
      "peak memory: ours/Recoll's process tree = {:.0f} MB / {:.0f} MB = {:.2f} (goal <= 1.0; proportional set "
      "size; resident sums {:.0f} MB / {:.0f} MB)\n",
      ours_pss, peer_pss, ours_pss / peer_pss, ours_rss, peer_rss);
  // The calls in flight wait for their turn; a small page's turn is one of
  // a place a core.
  const auto places = recognition_detail::default_admission_limits().places;
  fmt::print(
      "our memory: {:.0f} MB idle with the library open, {:.0f} MB more at most with {} recognition calls in "
      "flight, {} of them read at once ({:.0f} MB a page being read, the models loaded once in the recognition "
      "server included)\n",
      idle_pss, ours_pss - idle_pss, widths.recognition, places, (ours_pss - idle_pss) / double(places));
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
