#include "readers/text_recognition.h"

#include <omp.h>
#include <tesseract/baseapi.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "readers/image_decode.h"

namespace tessaly {
namespace {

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

using Engine = tesseract::TessBaseAPI;

Result<std::unique_ptr<Engine>> make_engine() {
  quiet_engine_messages();
  // Recognitions already run side by side, one a worker; the engine's own
  // OpenMP teams on top of that would only fight them for the cores. With
  // no active levels, every parallel region on this thread runs on it alone.
  omp_set_max_active_levels(0);

  auto engine = std::make_unique<Engine>();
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
  return engine;
}

// One engine per thread, made on the thread's first recognition and kept:
// loading the models costs about as much as reading a page, and an engine
// is not safe to share between threads. The reading workers never end, so
// their engines live as long as the process. An engine that could not be
// made is tried again on the next call.
Result<Engine*> thread_engine() {
  thread_local std::unique_ptr<Engine> engine;
  if (!engine) {
    auto made = make_engine();
    if (!made) return fail(made.error());
    engine = std::move(*made);
  }
  return engine.get();
}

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

}  // namespace

Result<std::string> recognize_text(std::span<const std::uint8_t> image) {
  auto pix = decode_image(image);
  if (!pix) return fail(pix.error());
  auto engine = thread_engine();
  if (!engine) return fail(engine.error());

  PageScope page{**engine};
  page.engine.SetImage(pix->get());
  pix->reset();  // the engine holds its own copy
  if (page.engine.Recognize(nullptr) != 0) return fail(std::string(kRecognitionFailedText));
  std::unique_ptr<char[]> text(page.engine.GetUTF8Text());
  if (!text) return fail(std::string(kRecognitionFailedText));
  return joined_lines(text.get());
}

}  // namespace tessaly
