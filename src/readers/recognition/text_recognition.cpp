#include "readers/recognition/text_recognition.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "readers/recognition/image_decode.h"
#include "readers/recognition/recognition_engine.h"
#include "readers/recognition/recognition_server.h"

namespace tessaly {
namespace {

using recognition_detail::Engine;
using recognition_detail::EnginePtr;
using recognition_detail::make_engine;

constexpr const char* kLanguages = "eng+spa";
constexpr const char* kLanguageList[] = {"eng", "spa"};

std::mutex& init_mutex() {
  static std::mutex m;
  return m;
}

// The engine's own messages go to its debug file, a setting shared by every
// engine in the process; set once, before the first engine loads a model, so
// that even a failing load prints nothing.
void quiet_engine_messages() {
  static std::once_flag done;
  std::call_once(done, [] {
    tesseract::TessBaseAPI settings;
    settings.SetVariable("debug_file", "/dev/null");
  });
}

std::atomic<std::int64_t> idle_time_ms = kRecognitionEngineIdleTime.count();

std::string joined_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (end > 0) {
      if (!out.empty()) out += '\n';
      out.append(text.substr(0, end));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

// Clears the engine's page on every way out; its models stay loaded.
struct PageScope {
  Engine& engine;
  ~PageScope() { engine.Clear(); }
};

Result<std::string> recognize_page(Engine& engine, PixPtr pix, std::chrono::milliseconds deadline) {
  PageScope page{engine};
  page.engine.SetImage(pix.get());
  pix.reset();  // the engine holds its own copy
  // The engine looks at the monitor between words and gives up once the
  // deadline has passed: a page of tiny text over a hundred megapixels would
  // otherwise keep a core for many minutes.
  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(static_cast<std::int32_t>(std::max<std::int64_t>(1, deadline.count())));
  const int status = page.engine.Recognize(&monitor);
  if (monitor.deadline_exceeded()) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  if (status != 0) return fail(std::string(kRecognitionFailedText));
  std::unique_ptr<char[]> text(page.engine.GetUTF8Text());
  if (!text) return fail(std::string(kRecognitionFailedText));
  return joined_lines(text.get());
}

}  // namespace

namespace recognition_detail {

void EngineDeleter::operator()(Engine* engine) const { delete engine; }

Result<EnginePtr> make_engine() {
  quiet_engine_messages();
  EnginePtr engine(new Engine);
  int status = 0;
  {
    // Loading a model sets parameters, some of them process-wide.
    std::lock_guard lock(init_mutex());
    status = engine->Init(nullptr, kLanguages, tesseract::OEM_LSTM_ONLY);
  }
  if (status != 0) {
    return fail(fmt::format("{}the {} language models could not be loaded", kRecognitionUnavailablePrefix, kLanguages));
  }
  // The engine goes on without a model it could not load; the answer would
  // then depend on what happens to be installed.
  std::vector<std::string> loaded;
  engine->GetLoadedLanguagesAsVector(&loaded);
  for (const char* language : kLanguageList) {
    if (std::find(loaded.begin(), loaded.end(), language) == loaded.end()) {
      return fail(fmt::format("{}the {} language model could not be loaded", kRecognitionUnavailablePrefix, language));
    }
  }
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  // Left on, the engine reads every line it is unsure of a second time,
  // inverted, in case it is light text on a dark ground; on a grainy scan
  // that is many lines, and the inverted reading seldom wins. On the pages
  // of bench/readers_ocr_pages_bench.cpp, each with a heading in white on a
  // dark bar, reading without it lost no word and found more.
  if (!engine->SetVariable("tessedit_do_invert", "0")) {
    return fail(fmt::format("{}the engine lacks a setting it needs", kRecognitionUnavailablePrefix));
  }
  return engine;
}

Result<std::string> recognize_with(Engine& engine, std::span<const std::uint8_t> image,
                                   std::chrono::milliseconds deadline) {
  auto pix = decode_image(image);
  if (!pix) return fail(pix.error());
  return recognize_page(engine, std::move(*pix), deadline);
}

std::chrono::milliseconds engine_idle_time() { return std::chrono::milliseconds(idle_time_ms.load()); }

}  // namespace recognition_detail

Result<std::string> recognize_text(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline) {
  return recognize_in_server(image, deadline);
}

Result<std::string> recognize_text_of(const std::function<Result<Bytes>()>& read, std::chrono::milliseconds deadline) {
  return recognize_read_in_server(read, deadline);
}

void set_recognition_engine_idle_time(std::chrono::milliseconds idle_time) { idle_time_ms = idle_time.count(); }

}  // namespace tessaly
