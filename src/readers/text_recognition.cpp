#include "readers/text_recognition.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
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
thread_local std::unique_ptr<Engine> this_thread_engine;

Result<Engine*> thread_engine() {
  auto& engine = this_thread_engine;
  if (!engine) {
    auto made = make_engine();
    if (!made) return fail(made.error());
    engine = std::move(*made);
  }
  return engine.get();
}

void drop_thread_engine() { this_thread_engine.reset(); }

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
  if (monitor.deadline_exceeded()) return fail(std::string(kImageTooLargeText));
  if (status != 0) return fail(std::string(kRecognitionFailedText));
  std::unique_ptr<char[]> text(page.engine.GetUTF8Text());
  if (!text) return fail(std::string(kRecognitionFailedText));
  return joined_lines(text.get());
}

}  // namespace

Result<std::string> recognize_text(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline) {
  auto pix = decode_image(image);
  if (!pix) return fail(pix.error());
  auto engine = thread_engine();
  if (!engine) return fail(engine.error());
  try {
    return recognize_page(**engine, std::move(*pix), deadline);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Memory ran out inside the engine: its state is not to be trusted, so
  // this thread makes a new one next time.
  drop_thread_engine();
  return fail(std::string(kImageTooLargeText));
}

}  // namespace tessaly
