#pragma once
// The window's way of reading a folder, driven through a tessaly-headless
// process: one import_files of the dropped paths, then every new document in
// its lane, as web/src/reading/readingQueue.ts reads them. Quick kinds (text, Word,
// workbooks) go 256 at a time (the window also bounds the bytes of files
// read at once, which a folder of small files never reaches);
// recognition (images) keeps 32 calls in flight, which the native side takes
// as memory allows. A document holds its place in its lane from its read call
// until its save_reading is answered.
//
// Also the peak memory of a process and everything it started, sampled from
// /proc, for comparing programs that work in one process with those that
// start helpers.
#include <fcntl.h>
#include <fmt/core.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/encoding.h"

extern char** environ;

namespace tessaly::bench {

namespace lanes_detail {

[[noreturn]] inline void fail(const std::string& what) {
  fmt::print(stderr, "bench: {}\n", what);
  std::exit(1);
}

}  // namespace lanes_detail

using LaneClock = std::chrono::steady_clock;

// The peak, over samples every few milliseconds, of the memory of a process
// and all its descendants: proportional set size (shared pages divided among
// the processes that map them) and, for reference, the plain resident sum.
class TreeMemory {
 public:
  explicit TreeMemory(pid_t root) : root_(root), sampler_([this] { sample_until_stopped(); }) {}
  ~TreeMemory() { stop(); }
  void stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }
  double peak_pss_mb() const { return peak_pss_kb_ / 1024.0; }
  double peak_rss_mb() const { return peak_rss_kb_ / 1024.0; }
  int most_processes() const { return most_processes_; }

 private:
  static std::optional<long> field_kb(const std::string& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
    return std::nullopt;
  }

  std::vector<pid_t> tree() const {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text;
      std::getline(stat, text);
      // pid (comm) state ppid: the name may hold spaces and parentheses.
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      int parent = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
      children[parent].push_back(std::atoi(name.c_str()));
    }
    std::vector<pid_t> all{root_};
    for (std::size_t i = 0; i < all.size(); ++i)
      for (pid_t c : children[all[i]]) all.push_back(c);
    return all;
  }

  void sample_until_stopped() {
    while (!done_) {
      long pss = 0, rss = 0;
      const auto all = tree();
      for (pid_t p : all) {
        const std::string base = "/proc/" + std::to_string(p);
        pss += field_kb(base + "/smaps_rollup", "Pss:").value_or(0);
        rss += field_kb(base + "/status", "VmRSS:").value_or(0);
      }
      peak_pss_kb_ = std::max(peak_pss_kb_.load(), pss);
      peak_rss_kb_ = std::max(peak_rss_kb_.load(), rss);
      most_processes_ = std::max(most_processes_.load(), static_cast<int>(all.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }

  const pid_t root_;
  std::atomic<bool> done_ = false;
  std::atomic<long> peak_pss_kb_ = 0;
  std::atomic<long> peak_rss_kb_ = 0;
  std::atomic<int> most_processes_ = 0;
  std::thread sampler_;
};

// A tessaly-headless process on a library folder of its own, spoken to
// over its line protocol.
class HeadlessProcess {
 public:
  HeadlessProcess(const std::filesystem::path& program, const std::filesystem::path& library) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) lanes_detail::fail("pipes");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TESSALY_DIR=")) env_text.emplace_back(*e);
    env_text.push_back("TESSALY_DIR=" + library.string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    const int failed = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (failed != 0) lanes_detail::fail(path + " could not be started");
    in_ = to_child[1];
    out_ = from_child[0];
    auto ready = next();
    if (!ready.contains("ready") || ready["locked"] != false) lanes_detail::fail("tessaly-headless: " + ready.dump());
  }

  ~HeadlessProcess() {
    if (in_ >= 0) ::close(in_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out_);
  }

  pid_t pid() const { return pid_; }

  // Sends a call and answers its id.
  long send(const std::string& cmd, nlohmann::json args) {
    nlohmann::json line = {{"id", ++next_id_}, {"cmd", cmd}, {"args", std::move(args)}};
    const std::string text = line.dump() + "\n";
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(in_, text.data() + at, text.size() - at);
      if (n <= 0) lanes_detail::fail("tessaly-headless stopped reading");
      at += static_cast<std::size_t>(n);
    }
    return next_id_;
  }

  // The next line it writes that is not an event.
  nlohmann::json next() {
    for (;;) {
      const auto end = buffered_.find('\n', scanned_);
      if (end == std::string::npos) {
        scanned_ = buffered_.size();
        char buffer[1 << 16];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) lanes_detail::fail("tessaly-headless closed its output");
        buffered_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      auto line = nlohmann::json::parse(std::string_view(buffered_).substr(0, end));
      buffered_.erase(0, end + 1);
      scanned_ = 0;
      if (!line.contains("event")) return line;
    }
  }

  // One call and its answer, with nothing else in flight.
  nlohmann::json call(const std::string& cmd, nlohmann::json args) {
    const long id = send(cmd, std::move(args));
    auto reply = next();
    if (reply["id"] != id || reply.contains("err")) lanes_detail::fail(cmd + ": " + reply.dump().substr(0, 300));
    return reply;
  }

 private:
  pid_t pid_ = 0;
  int in_ = -1;
  int out_ = -1;
  long next_id_ = 0;
  std::string buffered_;
  std::size_t scanned_ = 0;
};

// The front end's reading of a text file: UTF-8 when the bytes are, else
// Windows-1252; line ends as "\n"; pages of about 4,000 characters cut at a
// line break in their second half, else at a space, else hard.
namespace text_reading {

inline bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

inline std::string decoded(const std::string& bytes) {
  if (valid_utf8(bytes)) return bytes;
  static const char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                    0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const unsigned code = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// Pages counted in bytes rather than UTF-16 units: the same cut for the
// ASCII-heavy texts of the benchmarks, near enough for the others.
inline std::vector<std::string> pages(std::string text) {
  constexpr std::size_t kPage = 4000;
  std::string source;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      source += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      source += text[i];
    }
  }
  if (source.size() <= kPage) return {source};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < source.size()) {
    if (source.size() - start <= kPage) {
      out.push_back(source.substr(start));
      break;
    }
    std::string_view window(source.data() + start, kPage);
    std::size_t cut = window.rfind('\n');
    if (cut == std::string_view::npos || cut < kPage / 2) {
      const std::size_t space = window.rfind(' ');
      cut = space != std::string_view::npos && space >= kPage / 2 ? space : kPage - 1;
    }
    out.push_back(source.substr(start, cut + 1));
    start += cut + 1;
  }
  return out;
}

}  // namespace text_reading

// One sheet as one page, as the front end saves it.
inline std::string sheet_page(const nlohmann::json& sheet) {
  std::string page = sheet["name"];
  for (const auto& row : sheet["rows"]) {
    page += '\n';
    bool first = true;
    for (const auto& cell : row) {
      if (!first) page += '\t';
      first = false;
      page += cell.get<std::string>();
    }
  }
  if (sheet.value("cut", false)) page += "\n(Only the first 2000 rows of this sheet were read.)";
  return page;
}

struct LaneWidths {
  int cheap = 256;
  int recognition = 32;
};

struct LaneTimes {
  double import_seconds = 0;
  // From the import call until the last quick document's reading is saved,
  // and until the last document's is.
  double cheap_seconds = 0;
  double all_seconds = 0;
  // Document ids by file name.
  std::map<std::string, std::string> ids;
  std::vector<std::string> failures;
};

// Imports the paths and reads every new document as the window would.
inline LaneTimes read_like_window(HeadlessProcess& app, const std::vector<std::string>& paths, LaneWidths widths = {}) {
  LaneTimes times;
  const auto began = LaneClock::now();
  auto since = [&] { return std::chrono::duration<double>(LaneClock::now() - began).count(); };
  auto imported = app.call("import_files", {{"paths", paths}})["ok"];
  times.import_seconds = since();

  enum class Kind { text, docx, sheets, image };
  struct Doc {
    std::string id;
    Kind kind;
  };
  std::vector<Doc> cheap, recognition;
  for (const auto& doc : imported["added"]) {
    const std::string name = doc["fileName"];
    const std::string extension = name.substr(name.rfind('.') + 1);
    Kind kind = extension == "docx"                                               ? Kind::docx
                : extension == "xlsx"                                             ? Kind::sheets
                : extension == "png" || extension == "jpg" || extension == "jpeg" ? Kind::image
                                                                                  : Kind::text;
    (kind == Kind::image ? recognition : cheap).push_back({doc["id"], kind});
  }
  if (imported["added"].size() != paths.size())
    lanes_detail::fail(fmt::format("import_files added {} of {}", imported["added"].size(), paths.size()));
  for (const auto& doc : imported["added"]) times.ids[doc["fileName"].get<std::string>()] = doc["id"];

  struct Flight {
    Doc doc;
    bool saving = false;
  };
  std::map<long, Flight> flying;
  std::size_t next_cheap = 0, next_recognition = 0;
  int cheap_running = 0, recognition_running = 0;
  std::size_t cheap_left = cheap.size(), all_left = cheap.size() + recognition.size();
  auto start = [&](const Doc& doc) {
    switch (doc.kind) {
      case Kind::text:
        return app.send("document_bytes", {{"id", doc.id}});
      case Kind::docx:
        return app.send("read_docx", {{"id", doc.id}});
      case Kind::sheets:
        return app.send("read_sheets", {{"id", doc.id}});
      case Kind::image:
        return app.send("ocr_document", {{"id", doc.id}});
    }
    return 0L;
  };
  auto pump = [&] {
    for (; cheap_running < widths.cheap && next_cheap < cheap.size(); ++cheap_running, ++next_cheap)
      flying[start(cheap[next_cheap])] = {cheap[next_cheap]};
    for (; recognition_running < widths.recognition && next_recognition < recognition.size();
         ++recognition_running, ++next_recognition)
      flying[start(recognition[next_recognition])] = {recognition[next_recognition]};
  };
  pump();
  while (all_left > 0) {
    auto reply = app.next();
    auto it = flying.find(reply["id"].get<long>());
    if (it == flying.end()) lanes_detail::fail("a reply to no call: " + reply.dump().substr(0, 200));
    Flight flight = it->second;
    flying.erase(it);
    if (!flight.saving && !reply.contains("err")) {
      std::vector<std::string> pages;
      std::string method;
      switch (flight.doc.kind) {
        case Kind::text: {
          auto bytes = decode_base64(reply["raw"].get<std::string>());
          if (!bytes) lanes_detail::fail("document_bytes: not base64");
          pages = text_reading::pages(text_reading::decoded(std::string(bytes->begin(), bytes->end())));
          method = "text";
          break;
        }
        case Kind::docx:
          pages = reply["ok"].get<std::vector<std::string>>();
          method = "docx";
          break;
        case Kind::sheets:
          for (const auto& sheet : reply["ok"]) pages.push_back(sheet_page(sheet));
          method = "sheets";
          break;
        case Kind::image:
          pages = {reply["ok"].get<std::string>()};
          method = "ocr";
          break;
      }
      const bool any = std::any_of(pages.begin(), pages.end(),
                                   [](const std::string& p) { return p.find_first_not_of(" \t\r\n") != p.npos; });
      if (!any) pages.clear();
      flying[app.send("save_reading", {{"id", flight.doc.id}, {"pages", pages}, {"method", method}})] = {flight.doc,
                                                                                                         true};
      continue;
    }
    if (reply.contains("err")) times.failures.push_back(flight.doc.id + ": " + reply["err"].get<std::string>());
    --all_left;
    if (flight.doc.kind == Kind::image) {
      --recognition_running;
    } else {
      --cheap_running;
      if (--cheap_left == 0) times.cheap_seconds = since();
    }
    pump();
  }
  times.all_seconds = since();
  if (cheap.empty()) times.cheap_seconds = times.import_seconds;
  return times;
}

}  // namespace tessaly::bench
