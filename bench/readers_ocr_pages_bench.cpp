// Where a scanned page's recognition time goes, and what recognize_text finds
// and costs against the engine as it was first set up (the "before" run: the
// decoded image handed to an eng+spa LSTM engine in automatic page
// segmentation, nothing else set).
//
// The corpus is made here, nothing of it kept: A4 pages of English and of
// Spanish words and numbers under a heading in white on a dark bar, drawn by
// ImageMagick's convert at 150, 300 and 600 dpi, then tilted, blurred a
// little and given grain, as PNG and as JPEG. For each
// page it prints
//   - the stages of the "before" run: decoding, handing the image over,
//     binarisation, layout analysis, line recognition with eng+spa and the
//     same lines with eng alone (the difference is the second language);
//   - the words of the page found before and after, and every word found
//     before and no longer (a lost word is a regression, whatever the speed);
//   - processor time of the page before and after, and the ratio.
// Times are the calling thread's processor time, best of the rounds, so the
// load of other work on the machine does not count; pages run side by side.
// The "after" run is what a child of the recognition server does with a
// page (recognize_with on an engine from make_engine), run here on the
// bench's own thread so that its processor time can be taken.
//
// TESSALY_OCR_PAGES=eng-300-png,... limits the run to some pages;
// TESSALY_OCR_ROUNDS (2 by default) sets the rounds. To try an engine
// setting on the corpus before it goes into recognize_text,
// TESSALY_OCR_TRY="name=value;name=value" runs the "before" engine with those
// settings too and prints its words and time beside the others.
// TESSALY_OCR_DUMP=folder writes each page's text before and after there.
#include <fcntl.h>
#include <fmt/core.h>
#include <omp.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <leptonica/allheaders.h>

#include "core/process.h"
#include "run_quietly.h"
#include "readers/recognition/engine_threads.h"
#include "readers/recognition/image_decode.h"
#include "readers/recognition/recognition_engine.h"
#include "readers/recognition/text_recognition.h"

extern char** environ;

namespace {

using namespace tessaly;
namespace fs = std::filesystem;

void check(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "bench setup failed: {}\n", what);
    std::abort();
  }
}

double thread_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// ---- The corpus -----------------------------------------------------------

const char* const kEnglish[] = {"invoice",  "payment",  "account", "balance",   "statement", "insurance", "policy",
                                "number",   "date",     "amount",  "total",     "tax",       "return",    "salary",
                                "pension",  "contract", "rent",    "deposit",   "receipt",   "customer",  "address",
                                "period",   "annual",   "monthly", "service",   "energy",    "water",     "council",
                                "mortgage", "interest", "premium", "claim",     "employer",  "allowance", "schedule",
                                "renewal",  "notice",   "overdue", "reference", "quarter",   "the",       "and",
                                "for",      "with",     "your",    "from",      "please",    "before"};
const char* const kSpanish[] = {
    "factura",  "pago",     "cuenta",    "saldo",     "seguro",  "importe",     "fecha",       "contrato",
    "alquiler", "recibo",   "cliente",   "domicilio", "periodo", "anual",       "mensual",     "servicio",
    "agua",     "luz",      "impuesto",  "nómina",    "banco",   "tarjeta",     "vencimiento", "número",
    "señor",    "año",      "póliza",    "hipoteca",  "interés", "declaración", "pensión",     "cotización",
    "España",   "teléfono", "dirección", "también",   "según",   "través",      "compañía",    "niño",
    "de",       "la",       "el",        "los",       "para",    "con",         "por",         "una"};

struct PageSpec {
  std::string language;  // "eng" or "spa"
  int dpi;
  std::string format;  // "png" or "jpg"
  double tilt;         // degrees
  const char* font;
  std::string name() const { return fmt::format("{}-{}-{}", language, dpi, format); }
};

struct Page {
  PageSpec spec;
  std::string truth;
  std::vector<std::uint8_t> bytes;
};

std::string page_text(const PageSpec& spec, std::uint32_t seed) {
  const bool english = spec.language == "eng";
  const auto* words = english ? kEnglish : kSpanish;
  const std::size_t count = english ? std::size(kEnglish) : std::size(kSpanish);
  std::uint32_t x = seed;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::string text;
  for (int line = 0; line < 38; ++line) {
    std::string row;
    while (row.size() < 62) {
      if (!row.empty()) row += ' ';
      row += next() % 6 == 0 ? std::to_string(next() % 100000) : words[next() % count];
    }
    text += row + '\n';
  }
  return text;
}

// Blur, grain and tilt as a scanner leaves them, done here rather than by
// convert, which takes minutes for them at 600 dpi.
PixPtr scanned(Pix* clean, const PageSpec& spec, std::uint32_t seed) {
  constexpr double kPi = 3.14159265358979;
  PixPtr page(pixRotate(clean, spec.tilt * kPi / 180.0, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  check(page != nullptr, "tilting " + spec.name());
  if (const int reach = spec.dpi / 300; reach > 0) {
    page.reset(pixBlockconv(page.get(), reach, reach));
    check(page != nullptr, "blurring " + spec.name());
  }
  std::uint32_t x = seed | 1;
  auto uniform = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return int(x % 61) - 30;
  };
  const int width = pixGetWidth(page.get()), height = pixGetHeight(page.get()), wpl = pixGetWpl(page.get());
  l_uint32* data = pixGetData(page.get());
  for (int y = 0; y < height; ++y) {
    l_uint32* line = data + std::size_t(y) * wpl;
    for (int i = 0; i < width; ++i) {
      // Four uniforms summed: close to a normal spread of about 35 grey levels.
      const int grain = uniform() + uniform() + uniform() + uniform();
      SET_DATA_BYTE(line, i, std::clamp(int(GET_DATA_BYTE(line, i)) + grain, 0, 255));
    }
  }
  pixSetResolution(page.get(), spec.dpi, spec.dpi);
  return page;
}

// An A4 page at the given resolution: 11 pt text in dark grey ink from 2 cm
// in, under a heading in white on a dark bar, then scanned().
Page draw_page(const fs::path& convert, const fs::path& folder, const PageSpec& spec, std::uint32_t seed) {
  // A heading in white on a dark bar, as letterheads and invoices have them.
  const std::string heading =
      spec.language == "eng" ? "Statement of account 2024 customer" : "Factura número 2024 cliente";
  const std::string body = page_text(spec, seed);
  Page page{spec, heading + "\n" + body, {}};
  const int width = int(8.27 * spec.dpi + 0.5), height = int(11.69 * spec.dpi + 0.5);
  const int margin = int(0.8 * spec.dpi);
  const fs::path file = folder / (spec.name() + ".png");
  check(bench::run_quietly(
            {convert.string(),
             "-size",
             fmt::format("{}x{}", width, height),
             "xc:white",
             "-colorspace",
             "Gray",
             "-density",
             std::to_string(spec.dpi),
             "-units",
             "PixelsPerInch",
             "-font",
             spec.font,
             "-pointsize",
             "11",
             "-fill",
             "gray15",
             "-interline-spacing",
             std::to_string(spec.dpi / 25),
             "-annotate",
             fmt::format("+{}+{}", margin, int(1.1 * spec.dpi)),
             body,
             "-draw",
             fmt::format("rectangle {},{} {},{}", margin, int(0.3 * spec.dpi), width - margin, int(0.75 * spec.dpi)),
             "-fill",
             "white",
             "-pointsize",
             "14",
             "-annotate",
             fmt::format("+{}+{}", margin + int(0.15 * spec.dpi), int(0.62 * spec.dpi)),
             heading,
             "-depth",
             "8",
             "-define",
             "png:compression-level=1",
             file.string()}),
        "drawing " + spec.name());
  PixPtr clean(pixRead(file.c_str()));
  fs::remove(file);
  check(clean != nullptr && pixGetDepth(clean.get()) == 8, "reading the drawn " + spec.name());
  PixPtr scan = scanned(clean.get(), spec, seed);
  l_uint8* data = nullptr;
  std::size_t size = 0;
  const int failed = spec.format == "jpg" ? pixWriteMemJpeg(&data, &size, scan.get(), 75, 0)
                                          : pixWriteMemPng(&data, &size, scan.get(), 0.0f);
  check(failed == 0 && data != nullptr, "encoding " + spec.name());
  page.bytes.assign(data, data + size);
  lept_free(data);
  return page;
}

std::vector<PageSpec> corpus_specs() {
  const char* serif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  const char* sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::vector<PageSpec> specs;
  double tilt = 0.7;
  for (const char* language : {"eng", "spa"}) {
    for (int dpi : {150, 300, 600}) {
      for (const char* format : {"png", "jpg"}) {
        specs.push_back({language, dpi, format, tilt, specs.size() % 3 == 1 ? sans : serif});
        tilt = tilt > 0 ? -(tilt + 0.35) : -tilt + 0.35;
        if (std::abs(tilt) > 2.2) tilt = tilt > 0 ? 0.5 : -0.5;
      }
    }
  }
  if (const char* only = std::getenv("TESSALY_OCR_PAGES")) {
    const std::string wanted = std::string(",") + only + ",";
    std::erase_if(specs, [&](const PageSpec& s) { return wanted.find("," + s.name() + ",") == std::string::npos; });
  }
  return specs;
}

// ---- Words -----------------------------------------------------------------

// The words of a text, punctuation around them taken off.
std::map<std::string, int> words_of(const std::string& text) {
  std::map<std::string, int> out;
  std::stringstream in(text);
  for (std::string word; in >> word;) {
    const char* edges = ".,;:!?'\"()[]{}|-_";
    const auto first = word.find_first_not_of(edges);
    if (first == std::string::npos) continue;
    word = word.substr(first, word.find_last_not_of(edges) - first + 1);
    ++out[word];
  }
  return out;
}

// Each word of the page as often as both the page and the answer hold it.
std::map<std::string, int> found(const std::map<std::string, int>& truth, const std::map<std::string, int>& answer) {
  std::map<std::string, int> out;
  for (const auto& [word, n] : truth) {
    auto it = answer.find(word);
    if (it != answer.end()) out[word] = std::min(n, it->second);
  }
  return out;
}

int total(const std::map<std::string, int>& words) {
  int n = 0;
  for (const auto& [w, c] : words) n += c;
  return n;
}

// ---- The "before" engine, stage by stage ----------------------------------

struct Stages {
  double decode = 0, hand_over = 0, binarise = 0, layout = 0, recognise = 0, recognise_eng = 0, text = 0;
  double whole() const { return decode + hand_over + binarise + layout + recognise + text; }
};

std::vector<std::pair<std::string, std::string>> settings_to_try() {
  std::vector<std::pair<std::string, std::string>> out;
  std::stringstream in(std::getenv("TESSALY_OCR_TRY") ? std::getenv("TESSALY_OCR_TRY") : "");
  for (std::string setting; std::getline(in, setting, ';');) {
    const auto eq = setting.find('=');
    if (eq != std::string::npos) out.emplace_back(setting.substr(0, eq), setting.substr(eq + 1));
  }
  return out;
}

std::unique_ptr<tesseract::TessBaseAPI> before_engine(
    const char* languages, const std::vector<std::pair<std::string, std::string>>& with = {}) {
  auto engine = std::make_unique<tesseract::TessBaseAPI>();
  engine->SetVariable("debug_file", "/dev/null");
  check(engine->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) == 0, "loading the models");
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  for (const auto& [name, value] : with) check(engine->SetVariable(name.c_str(), value.c_str()), "setting " + name);
  return engine;
}

std::string joined_lines(const char* text) {
  std::string out;
  std::stringstream lines(text ? text : "");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// One page through the engine as it was, each stage timed on its own; the
// text is what the engine answered then.
std::string staged_before(tesseract::TessBaseAPI& engine, tesseract::TessBaseAPI& eng_only, const Page& page,
                          Stages& stages) {
  double t = thread_seconds();
  auto lap = [&] {
    const double now = thread_seconds();
    const double spent = now - t;
    t = now;
    return spent;
  };
  auto pix = decode_image(page.bytes);
  check(pix.has_value(), "decoding " + page.spec.name());
  stages.decode = lap();
  engine.SetImage(pix->get());
  stages.hand_over = lap();
  Pix* binary = engine.GetThresholdedImage();
  pixDestroy(&binary);
  stages.binarise = lap();
  delete engine.AnalyseLayout();
  stages.layout = lap();
  check(engine.Recognize(nullptr) == 0, "recognising " + page.spec.name());
  stages.recognise = lap();
  std::unique_ptr<char[]> text(engine.GetUTF8Text());
  stages.text = lap();
  engine.Clear();

  // The same page with the English model alone: its recognition stage.
  eng_only.SetImage(pix->get());
  Pix* again = eng_only.GetThresholdedImage();
  pixDestroy(&again);
  delete eng_only.AnalyseLayout();
  lap();
  check(eng_only.Recognize(nullptr) == 0, "recognising " + page.spec.name());
  stages.recognise_eng = lap();
  eng_only.Clear();
  return joined_lines(text.get());
}

// The page through an engine in one go, as recognize_text ran it.
std::string whole_before(tesseract::TessBaseAPI& engine, const Page& page, double& seconds) {
  const double start = thread_seconds();
  auto pix = decode_image(page.bytes);
  check(pix.has_value(), "decoding " + page.spec.name());
  engine.SetImage(pix->get());
  pix->reset();
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(600'000);
  check(engine.Recognize(&monitor) == 0, "recognising " + page.spec.name());
  std::unique_ptr<char[]> text(engine.GetUTF8Text());
  engine.Clear();
  std::string out = joined_lines(text.get());
  seconds = thread_seconds() - start;
  return out;
}

// A small white image, for calls that only make an engine.
const std::vector<std::uint8_t>& blank_page() {
  static const std::vector<std::uint8_t> bytes = [] {
    PixPtr white(pixCreate(64, 64, 8));
    pixSetAllArbitrary(white.get(), 255);
    l_uint8* data = nullptr;
    std::size_t size = 0;
    check(pixWriteMemPng(&data, &size, white.get(), 0.0f) == 0, "encoding a blank page");
    std::vector<std::uint8_t> out(data, data + size);
    lept_free(data);
    return out;
  }();
  return bytes;
}

struct Outcome {
  Stages stages;
  double before = 1e9, after = 1e9, tried = 1e9;
  std::string before_text, after_text, tried_text;
};

// Words found and lost against the "before" run; prints the lost and gained.
int compare_words(const std::map<std::string, int>& before, const std::map<std::string, int>& now) {
  int lost_count = 0;
  std::string lost, gained;
  for (const auto& [word, n] : before) {
    auto it = now.find(word);
    const int count = it == now.end() ? 0 : it->second;
    if (count < n) lost += fmt::format(" {}×{}", word, n - count), lost_count += n - count;
  }
  for (const auto& [word, n] : now) {
    auto it = before.find(word);
    const int then = it == before.end() ? 0 : it->second;
    if (then < n) gained += fmt::format(" {}×{}", word, n - then);
  }
  if (!lost.empty()) fmt::print("  LOST:{}\n", lost);
  if (!gained.empty()) fmt::print("  gained:{}\n", gained);
  return lost_count;
}

}  // namespace

int main() {
  // convert's own threads only fight the pages drawn beside it.
  ::setenv("MAGICK_THREAD_LIMIT", "1", 1);
  auto convert = find_on_path("convert");
  check(convert.has_value(), "convert (imagemagick) is not on PATH");
  std::string pattern = (fs::temp_directory_path() / "tessaly-ocr-pages-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  const fs::path folder = pattern;
  const int rounds =
      std::max(1, std::atoi(std::getenv("TESSALY_OCR_ROUNDS") ? std::getenv("TESSALY_OCR_ROUNDS") : "2"));

  const auto specs = corpus_specs();
  std::vector<Page> pages(specs.size());
  std::vector<Outcome> outcomes(specs.size());
  const std::size_t lanes = std::max(1u, std::min(4u, std::thread::hardware_concurrency() / 2));

  // Pages are drawn and read side by side, each lane with engines of its own.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    workers.emplace_back([&] {
      omp_set_max_active_levels(0);  // one thread a page, as the reader runs
      auto engine = before_engine("eng+spa");
      auto eng_only = before_engine("eng");
      const auto trying = settings_to_try();
      auto tried_engine = trying.empty() ? nullptr : before_engine("eng+spa", trying);
      // A child of the server runs every parallel region in line, and its
      // engine is loaded before the page comes.
      recognition_detail::run_parallel_regions_inline();
      auto ours = recognition_detail::make_engine();
      check(ours.has_value(), "our engine");
      check(recognition_detail::recognize_with(**ours, blank_page(), std::chrono::minutes(10)).has_value(),
            "our engine on a blank page");
      for (std::size_t i; (i = next++) < specs.size();) {
        // The text depends on the page's name alone, so a page is the same
        // in a run of some pages as in a run of all.
        pages[i] = draw_page(*convert, folder, specs[i], std::uint32_t(std::hash<std::string>{}(specs[i].name())) | 1u);
        Outcome& o = outcomes[i];
        for (int round = 0; round < rounds; ++round) {
          Stages stages;
          o.before_text = staged_before(*engine, *eng_only, pages[i], stages);
          if (round == 0 || stages.whole() < o.stages.whole()) o.stages = stages;
          o.before = std::min(o.before, stages.whole());
          double seconds = 0;
          const double start = thread_seconds();
          auto after = recognition_detail::recognize_with(**ours, pages[i].bytes, std::chrono::minutes(10));
          seconds = thread_seconds() - start;
          if (!after) check(false, "our engine on " + specs[i].name() + ": " + after.error().text);
          o.after_text = *after;
          if (const char* dump = std::getenv("TESSALY_OCR_DUMP")) {
            std::ofstream(fs::path(dump) / (specs[i].name() + "-before.txt")) << o.before_text;
            std::ofstream(fs::path(dump) / (specs[i].name() + "-after.txt")) << o.after_text;
          }
          o.after = std::min(o.after, seconds);
          if (tried_engine) {
            o.tried_text = whole_before(*tried_engine, pages[i], seconds);
            o.tried = std::min(o.tried, seconds);
          }
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  std::error_code ec;
  fs::remove_all(folder, ec);

  fmt::print("Where a page's processor time goes, before (seconds; eng alone: the recognition stage with one model)\n");
  fmt::print("{:<13} {:>8} {:>7} {:>6} {:>9} {:>7} {:>10} {:>8} {:>6}  {:>7}\n", "page", "KB", "decode", "hand",
             "binarise", "layout", "recognise", "eng only", "text", "whole");
  Stages sum;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const Stages& s = outcomes[i].stages;
    fmt::print("{:<13} {:>8} {:>7.3f} {:>6.3f} {:>9.3f} {:>7.3f} {:>10.3f} {:>8.3f} {:>6.3f}  {:>7.3f}\n",
               specs[i].name(), pages[i].bytes.size() / 1024, s.decode, s.hand_over, s.binarise, s.layout, s.recognise,
               s.recognise_eng, s.text, s.whole());
    sum.decode += s.decode, sum.hand_over += s.hand_over, sum.binarise += s.binarise, sum.layout += s.layout;
    sum.recognise += s.recognise, sum.recognise_eng += s.recognise_eng, sum.text += s.text;
  }
  const double w = sum.whole() / 100.0;
  fmt::print("{:<13} {:>8} {:>6.1f}% {:>5.1f}% {:>8.1f}% {:>6.1f}% {:>9.1f}% {:>7.1f}% {:>5.1f}%\n", "share", "",
             sum.decode / w, sum.hand_over / w, sum.binarise / w, sum.layout / w, sum.recognise / w,
             sum.recognise_eng / w, sum.text / w);

  fmt::print("\nWords found and processor time a page, before and after\n");
  fmt::print("{:<13} {:>6} {:>7} {:>6} {:>9} {:>8} {:>6}\n", "page", "words", "before", "after", "before s", "after s",
             "ratio");
  int lost_total = 0, words_before = 0, words_after = 0, words_all = 0;
  double before_all = 0, after_all = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto truth = words_of(pages[i].truth);
    const auto before = found(truth, words_of(outcomes[i].before_text));
    const auto after = found(truth, words_of(outcomes[i].after_text));
    fmt::print("{:<13} {:>6} {:>7} {:>6} {:>9.3f} {:>8.3f} {:>6.2f}\n", specs[i].name(), total(truth), total(before),
               total(after), outcomes[i].before, outcomes[i].after, outcomes[i].after / outcomes[i].before);
    words_all += total(truth), words_before += total(before), words_after += total(after);
    before_all += outcomes[i].before, after_all += outcomes[i].after;
    lost_total += compare_words(before, after);
  }
  fmt::print("{:<13} {:>6} {:>7} {:>6} {:>9.3f} {:>8.3f} {:>6.2f}\n", "all", words_all, words_before, words_after,
             before_all, after_all, after_all / before_all);
  fmt::print("words lost after: {} ({})\n", lost_total, lost_total == 0 ? "none: same words or more" : "REGRESSION");

  const auto trying = settings_to_try();
  if (trying.empty()) return 0;
  std::string names;
  for (const auto& [name, value] : trying) names += fmt::format(" {}={}", name, value);
  fmt::print("\nThe \"before\" engine with{}: words found and processor time a page\n", names);
  fmt::print("{:<13} {:>7} {:>6} {:>9} {:>8} {:>6}\n", "page", "before", "tried", "before s", "tried s", "ratio");
  int tried_lost = 0, tried_words = 0;
  double tried_all = 0;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto truth = words_of(pages[i].truth);
    const auto before = found(truth, words_of(outcomes[i].before_text));
    const auto tried = found(truth, words_of(outcomes[i].tried_text));
    fmt::print("{:<13} {:>7} {:>6} {:>9.3f} {:>8.3f} {:>6.2f}\n", specs[i].name(), total(before), total(tried),
               outcomes[i].before, outcomes[i].tried, outcomes[i].tried / outcomes[i].before);
    tried_lost += compare_words(before, tried);
    tried_words += total(tried), tried_all += outcomes[i].tried;
  }
  fmt::print("{:<13} {:>7} {:>6} {:>9.3f} {:>8.3f} {:>6.2f}\n", "all", words_before, tried_words, before_all, tried_all,
             tried_all / before_all);
  fmt::print("words lost with the settings tried: {}\n", tried_lost);
  return 0;
}
