// ocr_image of an A4 page at 300 dpi (60 lines of 10.5 pt text) through the
// dispatcher, against the tesseract program on the same PNG with the same
// models and settings, both on one thread (goal: ours / program <= 0.8); the
// same for the page scanned at 600 dpi, a scanner's fine setting, with the
// words of the page each side finds;
// and as many calls at once as there are cores, against one call alone
// (goal: many / one <= 2.0). The page is drawn with ImageMagick's convert.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "commands/dispatcher.h"
#include "readers/recognition/recognition_server.h"
#include "readers/recognition/text_recognition.h"
#include "ratio_reporter.h"
#include "support/fake_app.h"

extern char** environ;

namespace {

using namespace tessaly;
namespace fs = std::filesystem;

constexpr int kLines = 60;

void check(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

// Runs a program with an argument vector and the given environment; answers
// its standard output, or nothing when it fails.
std::optional<std::string> run(const fs::path& program, std::vector<std::string> args, char** env = environ) {
  int out[2];
  check(::pipe2(out, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  args.insert(args.begin(), program.string());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// Sixty lines of English and Spanish words, the same on every run.
std::string page_text() {
  static const char* const words[] = {
      "invoice",  "payment",   "account",  "balance",   "statement", "insurance",   "policy",   "number",   "date",
      "amount",   "total",     "tax",      "return",    "salary",    "pension",     "contract", "rent",     "deposit",
      "receipt",  "reference", "customer", "address",   "period",    "annual",      "monthly",  "service",  "energy",
      "water",    "factura",   "pago",     "cuenta",    "saldo",     "seguro",      "importe",  "fecha",    "contrato",
      "alquiler", "recibo",    "cliente",  "domicilio", "periodo",   "anual",       "mensual",  "servicio", "agua",
      "luz",      "impuesto",  "nómina",   "banco",     "tarjeta",   "vencimiento", "número",   "señor",    "año",
      "de",       "la",        "el",       "and",       "the",       "for",         "on"};
  std::uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::string text;
  for (int line = 0; line < kLines; ++line) {
    std::string row;
    while (row.size() < 70) {
      if (!row.empty()) row += ' ';
      row += next() % 5 == 0 ? std::to_string(next() % 10000) : words[next() % std::size(words)];
    }
    text += row + '\n';
  }
  return text;
}

struct Page {
  fs::path folder;
  fs::path png;
  Bytes bytes;
  fs::path tesseract;
};

Page draw_page(int dpi) {
  Page p;
  {
    auto convert = find_on_path("convert");
    auto tesseract = find_on_path("tesseract");
    check(convert.has_value(), "convert (imagemagick) is not on PATH");
    check(tesseract.has_value(), "tesseract (tesseract-ocr) is not on PATH");
    p.tesseract = *tesseract;
    std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    p.folder = pattern;
    p.png = p.folder / "page.png";
    // A4 at 300 dpi is 2480 x 3508 pixels; 10.5 pt at 300 dpi is 43.75 pixels.
    const int scale = dpi / 300;
    check(run(*convert, {"-density",
                         std::to_string(dpi),
                         "-units",
                         "PixelsPerInch",
                         "-size",
                         fmt::format("{}x{}", 2480 * scale, 3508 * scale),
                         "xc:white",
                         "-font",
                         "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                         "-pointsize",
                         "10.5",
                         "-fill",
                         "black",
                         "-annotate",
                         fmt::format("+{}+{}", 236 * scale, 260 * scale),
                         page_text(),
                         "-colorspace",
                         "Gray",
                         "-depth",
                         "8",
                         p.png.string()})
              .has_value(),
          "drawing the page");
    std::ifstream in(p.png, std::ios::binary);
    p.bytes.assign(std::istreambuf_iterator<char>(in), {});
    check(!p.bytes.empty(), "page.png");
  }
  return p;
}

Page& page(int dpi = 300) {
  static Page at_300 = draw_page(300);
  if (dpi == 300) return at_300;
  static Page at_600 = draw_page(600);
  return at_600;
}

// The benchmark's own thread is the main thread: replies wait for it.
testing::FakeApp& app() {
  static testing::FakeApp a;
  return a;
}
Dispatcher& dispatcher() {
  static Dispatcher d(app());
  return d;
}

// Calls ocr_image `count` times at once and waits for every answer.
std::vector<std::string> ocr_calls(std::size_t count, int dpi = 300) {
  std::vector<std::string> answers;
  for (std::size_t i = 0; i < count; ++i) {
    dispatcher().dispatch(Call{"ocr_image", page(dpi).bytes, {}}, [&](Reply reply) {
      check(reply.kind == Reply::Kind::json, "ocr_image failed: " + reply.error);
      answers.push_back(nlohmann::json::parse(reply.json).get<std::string>());
    });
  }
  app().run_posted(count);
  return answers;
}

std::size_t cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Processor seconds of this process, every thread counted, and of the
// recognition server with the children it has reaped, where pages are read.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  double total = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  if (const pid_t server = recognition_server_pid(); server > 0) {
    std::ifstream in("/proc/" + std::to_string(server) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    // After the name: state is the first; utime, stime, cutime, cstime the 12th to 15th.
    for (std::size_t i = 11; i < 15 && i < field.size(); ++i)
      total += std::stod(field[i]) / double(sysconf(_SC_CLK_TCK));
  }
  return total;
}

// The least processor time one call took, alone and among others: on a
// machine that other work keeps busy, this shows what the calls cost each
// other inside the process, apart from what the machine's load costs them.
double cpu_per_call_alone = 1e9;
double cpu_per_call_at_once = 1e9;

void ocr_ours(benchmark::State& state) {
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    benchmark::DoNotOptimize(ocr_calls(1));
    cpu_per_call_alone = std::min(cpu_per_call_alone, process_cpu_seconds() - before);
  }
}

void ocr_ours_600(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ocr_calls(1, 600));
}

void ocr_at_once(benchmark::State& state) {
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    benchmark::DoNotOptimize(ocr_calls(cores()));
    cpu_per_call_at_once = std::min(cpu_per_call_at_once, (process_cpu_seconds() - before) / double(cores()));
  }
}

std::vector<std::string> thread_limit_env() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("OMP_THREAD_LIMIT=")) continue;
    env.emplace_back(*e);
  }
  env.emplace_back("OMP_THREAD_LIMIT=1");
  return env;
}

// The program on the page, with its OpenMP limited to one thread as ours is.
std::optional<std::string> tesseract_once(int dpi = 300) {
  static std::vector<std::string> env_text = thread_limit_env();
  static std::vector<char*> env = [] {
    std::vector<char*> out;
    for (auto& e : env_text) out.push_back(e.data());
    out.push_back(nullptr);
    return out;
  }();
  return run(page(dpi).tesseract, {page(dpi).png.string(), "stdout", "-l", "eng+spa", "--oem", "1", "--psm", "3"},
             env.data());
}

void tesseract_program(benchmark::State& state) {
  for (auto _ : state) check(tesseract_once().has_value(), "tesseract");
}

void tesseract_program_600(benchmark::State& state) {
  for (auto _ : state) check(tesseract_once(600).has_value(), "tesseract");
}

// As many programs side by side as there are cores: how this machine, with
// whatever else it runs, scales the same work.
void tesseract_programs_at_once(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::thread> runs;
    for (std::size_t i = 0; i < cores(); ++i) {
      runs.emplace_back([] { check(tesseract_once().has_value(), "tesseract"); });
    }
    for (auto& r : runs) r.join();
  }
}

double best_of(const RatioReporter& reporter, const std::string& name) {
  auto it = reporter.best_seconds.find(name);
  check(it != reporter.best_seconds.end(), "no run named " + name);
  return it->second;
}

// The words of a text, each as often as it appears.
std::map<std::string, int> words_of(const std::string& text) {
  std::map<std::string, int> words;
  std::stringstream in(text);
  for (std::string word; in >> word;) ++words[word];
  return words;
}

// How many words of the page an answer holds, each counted as often as both have it.
int found_words(const std::map<std::string, int>& page, const std::map<std::string, int>& answer) {
  int found = 0;
  for (const auto& [word, count] : page) {
    auto it = answer.find(word);
    if (it != answer.end()) found += std::min(count, it->second);
  }
  return found;
}

// The program's text as ours gives it: lines without their ends, empty ones left out.
std::string joined(const std::string& text) {
  std::string out;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // First, while the process has one thread, as the application's main() does.
  check(start_recognition_server().has_value(), "the recognition starter");
  page();
  // The recognition server loads its models before anything is timed; the
  // same text from both sides shows that they read the page alike.
  const std::string ours = ocr_calls(1).front();
  for (int warm = 0; warm < 2; ++warm) ocr_calls(cores());
  auto theirs = tesseract_once();
  check(theirs.has_value(), "tesseract");
  const bool same_text = ours == joined(*theirs);
  // At 600 dpi the words of the page each side finds are counted too.
  const std::string ours_600 = ocr_calls(1, 600).front();
  auto theirs_600 = tesseract_once(600);
  check(theirs_600.has_value(), "tesseract");
  const bool same_text_600 = ours_600 == joined(*theirs_600);
  const auto truth = words_of(page_text());
  const int words_600 = found_words(truth, truth), ours_found_600 = found_words(truth, words_of(ours_600)),
            theirs_found_600 = found_words(truth, words_of(*theirs_600));

  // Interleaved rounds, best of each: the machine's load swings between them.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("tesseract_program", tesseract_program)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("ocr_image_one", ocr_ours)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("ocr_image_at_once", ocr_at_once)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("tesseract_programs_at_once", tesseract_programs_at_once)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("tesseract_program_600", tesseract_program_600)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("ocr_image_one_600", ocr_ours_600)->Unit(benchmark::kMillisecond)->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double one = best_of(reporter, "ocr_image_one");
  const double program = best_of(reporter, "tesseract_program");
  const double many = best_of(reporter, "ocr_image_at_once");
  fmt::print("ocr_image of an A4 page ({} lines, {} KB PNG): {} the tesseract program's text\n", kLines,
             page().bytes.size() / 1024, same_text ? "same as" : "DIFFERS from");
  fmt::print("ocr_image / tesseract program = {:.2f} s / {:.2f} s = {:.2f} (goal <= 0.8)\n", one, program,
             one / program);
  const double one_600 = best_of(reporter, "ocr_image_one_600");
  const double program_600 = best_of(reporter, "tesseract_program_600");
  fmt::print(
      "the page at 600 dpi ({} KB PNG): {} the tesseract program's text; of its {} words ocr_image finds {}, "
      "the program {}{}\n",
      page(600).bytes.size() / 1024, same_text_600 ? "same as" : "not the same as", words_600, ours_found_600,
      theirs_found_600, ours_found_600 < theirs_found_600 ? " (FEWER)" : "");
  fmt::print("ocr_image / tesseract program at 600 dpi = {:.2f} s / {:.2f} s = {:.2f} (goal <= 0.8)\n", one_600,
             program_600, one_600 / program_600);
  fmt::print("{} ocr_image at once / one alone = {:.2f} s / {:.2f} s = {:.2f} (goal <= 2.0)\n", cores(), many, one,
             many / one);
  fmt::print("processor time a call, at once / alone = {:.2f} s / {:.2f} s = {:.2f}\n", cpu_per_call_at_once,
             cpu_per_call_alone, cpu_per_call_at_once / cpu_per_call_alone);
  const double programs = best_of(reporter, "tesseract_programs_at_once");
  fmt::print("for reference, {} tesseract programs at once / one alone = {:.2f} s / {:.2f} s = {:.2f}\n", cores(),
             programs, program, programs / program);
  std::error_code ec;
  fs::remove_all(page().folder, ec);
  fs::remove_all(page(600).folder, ec);
  return 0;
}
