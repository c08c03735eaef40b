// Tessaly beside Recoll, the desktop indexer a person might use instead, on
// the same 3,000 plain-text files of 600 words:
//
// - from import to every file searchable: a tessaly-headless process reads
//   the folder as the window does (bench/headless_lanes.h: one import_files,
//   then each text document's bytes and its save_reading, as many at a time
//   as the window's quick lane holds); against recollindex on the folder
//   with a throwaway configuration that names only that folder;
// - search with prefix terms, 30 hits with excerpts; against a Recoll query
//   of the same terms with `*` and an abstract for each of 30 hits.
//
// Search is timed in this process on a library of the same files (the same
// parse, dispatch and reply lines tessaly-headless runs, replies written to
// an in-memory file and read back), as Recoll's query side is a Python
// process on python3-recoll that keeps the index open and times each query
// itself. Neither side needs the network; a missing Recoll is an error
// (scripts/install-deps installs it).
//
// Import: three interleaved rounds, each side from nothing, the fastest
// round of each counts. Search: the median of 200 interleaved runs of each
// query.
//
// --ours-only runs one round of our import and reading alone, for a
// profiler.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "core/process.h"
#include "documents/document.h"
#include "documents/pages.h"
#include "documents_bench_library.h"
#include "headless_lanes.h"
#include "run_quietly.h"
#include "shell/headless/headless_shell.h"

extern char** environ;

namespace {

using namespace tessaly;
using namespace tessaly::bench;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 3000;
constexpr int kWordsEach = 600;
constexpr int kWordsPerLine = 12;
constexpr int kRounds = 3;
constexpr int kSearchRuns = 200;
// Debian's own interpreter: python3-recoll is installed for it, whatever
// else PATH may hold.
constexpr const char* kPython = "/usr/bin/python3";

double seconds_since(Clock::time_point began) { return std::chrono::duration<double>(Clock::now() - began).count(); }

[[noreturn]] void peer_missing(const std::string& what) {
  fmt::print(stderr, "documents_peer_bench: {} (scripts/install-deps installs recollcmd and python3-recoll)\n", what);
  std::exit(1);
}

// Words of a Zipf-like frequency: a few very common, most rare, as in text.
class WordSource {
 public:
  explicit WordSource(const std::vector<std::string>& words) : words_(words) {
    double total = 0;
    for (std::size_t r = 0; r < words.size(); ++r) {
      total += 1.0 / static_cast<double>(r + 1);
      cumulative_.push_back(total);
    }
  }
  const std::string& next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    const double u = static_cast<double>(x_ >> 11) / 9007199254740992.0 * cumulative_.back();
    auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return words_[static_cast<std::size_t>(std::min<std::ptrdiff_t>(at, std::ssize(words_) - 1))];
  }

 private:
  const std::vector<std::string>& words_;
  std::vector<double> cumulative_;
  std::uint64_t x_ = 88172645463325252ull;
};

const std::vector<std::string>& words() {
  static auto w = vocabulary(20000, 1234);
  return w;
}

struct Corpus {
  fs::path root;
  fs::path folder;
  std::vector<std::string> paths;
};

Corpus& corpus() {
  static Corpus c = [] {
    Corpus made;
    std::string pattern = (fs::temp_directory_path() / "tessaly-peer-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    made.root = pattern;
    made.folder = made.root / "notes";
    fs::create_directories(made.folder);
    WordSource source(words());
    for (int f = 0; f < kFiles; ++f) {
      std::string text;
      for (int w = 0; w < kWordsEach; ++w) {
        text += source.next();
        text += (w + 1) % kWordsPerLine == 0 ? '\n' : ' ';
      }
      std::string path = (made.folder / fmt::format("note {:04}.txt", f)).string();
      std::ofstream(path, std::ios::binary) << text;
      made.paths.push_back(std::move(path));
    }
    return made;
  }();
  return c;
}

// A library behind the headless shell; each call is one line in, one reply
// line out.
class Frontend {
 public:
  Frontend() : out_(::memfd_create("replies", MFD_CLOEXEC)), shell_(-1, out_), dispatcher_(shell_) {
    check(out_ >= 0, "memfd");
    shell_.store = lib_.store;
  }
  ~Frontend() { ::close(out_); }

  nlohmann::json call(const std::string& cmd, nlohmann::json args) {
    nlohmann::json line = {{"id", ++next_id_}, {"cmd", cmd}, {"args", std::move(args)}};
    shell_.handle_line(line.dump(), dispatcher_);
    auto reply = nlohmann::json::parse(take_reply());
    if (!reply.contains("ok") && !reply.contains("raw")) check(false, cmd + ": " + reply.dump().substr(0, 300));
    return reply;
  }

  // The folder's files imported and read, as the window leaves them, for
  // searching: import through the shell, the files read and their readings
  // saved directly.
  void import_and_save(const std::vector<std::string>& paths) {
    auto imported = call("import_files", {{"paths", paths}});
    const auto& added = imported["ok"]["added"];
    check(added.size() == paths.size(), "import_files added " + std::to_string(added.size()));
    for (const auto& doc : added) {
      const std::string id = doc["id"];
      auto bytes = read_document_plain(*lib_.store, id);
      check(bytes.has_value(), "read_document_plain");
      auto pages = text_reading::pages(text_reading::decoded(std::string(bytes->begin(), bytes->end())));
      check(save_reading_pages(*lib_.store, id, pages, "text").has_value(), "save_reading");
    }
  }

  std::size_t search_hits(const std::string& query) {
    auto reply = call("search", {{"query", query}});
    return reply["ok"].size();
  }

 private:
  std::string take_reply() {
    const off_t end = ::lseek(out_, 0, SEEK_CUR);
    std::string text(static_cast<std::size_t>(end), '\0');
    check(::pread(out_, text.data(), text.size(), 0) == end, "read reply");
    check(::ftruncate(out_, 0) == 0 && ::lseek(out_, 0, SEEK_SET) == 0, "reset replies");
    check(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1, "one reply line");
    return text;
  }

  BenchLibrary lib_;
  int out_;
  HeadlessShell shell_;
  Dispatcher dispatcher_;
  int next_id_ = 0;
};

// A child process with its standard streams on the given descriptors.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err) {
  int error = 0;
  const pid_t pid = bench::spawn_with_streams(argv, in, out, err, &error);
  if (pid == 0) peer_missing(fmt::format("{} could not be started: {}", argv[0], std::strerror(error)));
  return pid;
}

// A Recoll configuration of its own that indexes only the corpus folder.
fs::path recoll_config(const fs::path& dir, const fs::path& folder) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "recoll.conf") << "topdirs = " << folder.string() << "\n"
                                     << "loglevel = 1\n"
                                     << "noaspell = 1\n"
                                     // At the priority ours runs at: on a busy machine an indexer at
                                     // nice 19 (its default) would be timed mostly waiting.
                                     << "idxniceprio = 0\n";
  return dir;
}

double recollindex_seconds(const fs::path& recollindex, const fs::path& config) {
  const fs::path log = config / "recollindex.log";
  int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(err >= 0, "log");
  auto began = Clock::now();
  pid_t pid = spawn({recollindex.string(), "-c", config.string()}, -1, err, err);
  int status = wait_for(pid);
  double seconds = seconds_since(began);
  ::close(err);
  if (status != 0) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    peer_missing(fmt::format("recollindex failed ({}): {}", status, text.substr(0, 2000)));
  }
  return seconds;
}

// python3-recoll with the index open, answering one query line at a time
// with its own time for it, the hit count and the abstracts' length.
class RecollQuery {
 public:
  explicit RecollQuery(const fs::path& config) {
    int to_child[2], from_child[2];
    check(::pipe2(to_child, O_CLOEXEC) == 0 && ::pipe2(from_child, O_CLOEXEC) == 0, "pipes");
    pid_ = spawn({kPython, TESSALY_RECOLL_QUERY_SCRIPT, config.string()}, to_child[0], from_child[1], -1);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    std::string ready = line();
    if (ready != "ready") peer_missing("python3-recoll: " + ready);
  }
  ~RecollQuery() {
    ::close(in_);
    (void)wait_for(pid_);
    ::close(out_);
  }

  struct Answer {
    double seconds = 0;
    std::size_t hits = 0;
  };

  Answer ask(const std::string& query) {
    const std::string sent = query + "\n";
    check(::write(in_, sent.data(), sent.size()) == static_cast<ssize_t>(sent.size()), "write query");
    std::string reply = line();
    Answer a;
    std::size_t chars = 0;
    check(std::sscanf(reply.c_str(), "%lf %zu %zu", &a.seconds, &a.hits, &chars) == 3, "recoll query: " + reply);
    return a;
  }

 private:
  std::string line() {
    for (;;) {
      if (auto end = buffered_.find('\n'); end != std::string::npos) {
        std::string out = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return out;
      }
      char buffer[4096];
      ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) peer_missing("the Recoll query process ended: " + buffered_);
      buffered_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

struct Query {
  const char* label;
  std::vector<std::string> prefixes;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round of ours: a headless process on a new library reads the folder
// as the window does. Answers the seconds to searchable and, apart, import.
// The library stays until the end of the run: a folder of 3,000 files
// removed just before the next round's import would slow the file system's
// choice of new inodes for it, a cost of this benchmark and not of import.
std::pair<double, double> ours_round(const fs::path& library, const std::vector<std::string>& paths) {
  LaneTimes times;
  {
    HeadlessProcess app(TESSALY_HEADLESS, library);
    times = read_like_window(app, paths);
  }
  check(times.failures.empty(), "reading failed: " + (times.failures.empty() ? "" : times.failures.front()));
  return {times.all_seconds, times.import_seconds};
}

}  // namespace

int main(int argc, char** argv) {
  auto& in = corpus();
  if (argc > 1 && std::string_view(argv[1]) == "--ours-only") {
    auto [ours, importing] = ours_round(in.root / "library", in.paths);
    fmt::print("import {:.2f} s and reading {:.2f} s\n", importing, ours - importing);
    fs::remove_all(in.root);
    return 0;
  }
  auto recollindex = find_on_path("recollindex");
  if (!recollindex) peer_missing("recollindex is not on PATH");
  if (!fs::exists(kPython)) peer_missing(fmt::format("{} is missing", kPython));

  // Import to searchable: interleaved rounds, each side from nothing; the
  // fastest round of each counts.
  double ours_best = 1e30, peer_best = 1e30;
  fs::path config;
  for (int round = 0; round < kRounds; ++round) {
    config = recoll_config(in.root / "recoll", in.folder);
    double peer = recollindex_seconds(*recollindex, config);
    auto [ours, importing] = ours_round(in.root / fmt::format("library-{}", round), in.paths);
    fmt::print("round {}: import {:.2f} s and reading {:.2f} s = {:.2f} s; recollindex {:.2f} s\n", round + 1,
               importing, ours - importing, ours, peer);
    ours_best = std::min(ours_best, ours);
    peer_best = std::min(peer_best, peer);
  }

  // Search: both sides with the index open, interleaved.
  auto last = std::make_unique<Frontend>();
  last->import_and_save(in.paths);
  const auto& w = words();
  const std::vector<Query> queries = {
      {"common_prefix", {w[3].substr(0, 4)}},
      {"two_prefixes", {w[40].substr(0, 5), w[90].substr(0, 5)}},
      {"rare_word", {w[4000]}},
  };
  RecollQuery peer(config);
  std::vector<std::pair<const char*, double>> search_ratios;
  for (const auto& q : queries) {
    std::string ours_text, peer_text;
    for (const auto& p : q.prefixes) {
      ours_text += (ours_text.empty() ? "" : " ") + p;
      peer_text += (peer_text.empty() ? "" : " ") + p + "*";
    }
    std::vector<double> ours_times, peer_times;
    std::size_t ours_hits = 0, peer_hits = 0;
    for (int i = 0; i < kSearchRuns + 20; ++i) {
      auto began = Clock::now();
      ours_hits = last->search_hits(ours_text);
      double ours = seconds_since(began);
      auto answer = peer.ask(peer_text);
      peer_hits = answer.hits;
      if (i < 20) continue;  // both warm
      ours_times.push_back(ours);
      peer_times.push_back(answer.seconds);
    }
    check(ours_hits > 0 && peer_hits > 0,
          fmt::format("{}: no hits (ours {}, Recoll {})", q.label, ours_hits, peer_hits));
    double ours = median(ours_times), theirs = median(peer_times);
    fmt::print("search {} ({}): {} hits in {:.0f} us; Recoll {} hits in {:.0f} us\n", q.label, ours_text, ours_hits,
               ours * 1e6, peer_hits, theirs * 1e6);
    search_ratios.emplace_back(q.label, ours / theirs);
  }

  fmt::print("import and read {} text files of {} words, to searchable: ours/recollindex = {:.2f} (goal <= 0.7)\n",
             kFiles, kWordsEach, ours_best / peer_best);
  for (const auto& [label, ratio] : search_ratios)
    fmt::print("search {} at {} files, 30 hits with excerpts: ours/Recoll = {:.2f} (goal <= 0.5)\n", label, kFiles,
               ratio);
  last.reset();
  std::error_code ec;
  fs::remove_all(in.root, ec);
  return 0;
}
