#include "readers/recognition/text_recognition.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "readers/recognition/engine_threads.h"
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

// Engines are lent to calls: a call takes an idle engine or, when none is
// idle, makes one (loading the models costs about as much as reading a
// page), and gives it back when done. An engine is not safe to share, so
// one call holds it at a time, and no more engines are ever made than calls
// were in flight together. An engine idle for the idle time is released by
// the pool's own thread, so a window that reads nothing holds none.
class EnginePool {
 public:
  using Clock = std::chrono::steady_clock;

  Result<EnginePtr> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto engine = std::move(idle_.back().engine);
        idle_.pop_back();
        return engine;
      }
      ++live_;  // counted before it is made, so a count never misses one
    }
    auto made = make_engine();
    if (!made) {
      std::lock_guard lock(mutex_);
      --live_;
    }
    return made;
  }

  void give_back(EnginePtr engine) {
    {
      std::lock_guard lock(mutex_);
      idle_.push_back(Idle{std::move(engine), Clock::now()});
      start_reaper();
    }
    wake_.notify_one();
  }

  // An engine whose state cannot be trusted is released, not given back.
  void drop(EnginePtr engine) {
    engine.reset();
    std::lock_guard lock(mutex_);
    --live_;
  }

  std::size_t live() {
    std::lock_guard lock(mutex_);
    return live_;
  }

  std::chrono::milliseconds idle_time() {
    std::lock_guard lock(mutex_);
    return idle_time_;
  }

  void set_idle_time(std::chrono::milliseconds idle_time) {
    {
      std::lock_guard lock(mutex_);
      idle_time_ = idle_time;
    }
    wake_.notify_one();
  }

 private:
  struct Idle {
    EnginePtr engine;
    Clock::time_point since;
  };

  // Caller holds mutex_. The thread lives as long as the process: the pool
  // is never destroyed, so no engine is torn down while the recognition
  // library's own globals are being destroyed at exit.
  void start_reaper() {
    if (reaper_started_) return;
    reaper_started_ = true;
    std::thread([this] { reap_forever(); }).detach();
  }

  void reap_forever() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (idle_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // idle_ is in the order engines came back: the front is the oldest.
      const auto expires = idle_.front().since + idle_time_;
      if (Clock::now() < expires) {
        wake_.wait_until(lock, expires);
        continue;
      }
      auto engine = std::move(idle_.front().engine);
      idle_.erase(idle_.begin());
      lock.unlock();
      engine.reset();  // the models are freed outside the lock
      lock.lock();
      --live_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Idle> idle_;
  std::size_t live_ = 0;
  std::chrono::milliseconds idle_time_ = kRecognitionEngineIdleTime;
  bool reaper_started_ = false;
};

EnginePool& engine_pool() {
  static auto* pool = new EnginePool;  // never destroyed: see start_reaper
  return *pool;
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

std::chrono::milliseconds engine_idle_time() { return engine_pool().idle_time(); }

}  // namespace recognition_detail

Result<std::string> recognize_text(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline) {
  if (recognition_server_running()) {
    auto text = recognize_in_server(image, deadline);
    // Found gone during this call: read here, as a process without one does.
    if (text || recognition_server_running()) return text;
  }
  auto pix = decode_image(image);
  if (!pix) return fail(pix.error());
  // Recognitions already run side by side, one a worker; the engine's own
  // OpenMP teams on top of that would only fight them for the cores.
  recognition_detail::run_parallel_regions_inline();
  auto& pool = engine_pool();
  auto engine = pool.take();
  if (!engine) return fail(engine.error());
  try {
    auto text = recognize_page(**engine, std::move(*pix), deadline);
    pool.give_back(std::move(*engine));
    return text;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Memory ran out inside the engine: its state is not to be trusted, so it
  // is released and the next call makes a new one.
  pool.drop(std::move(*engine));
  return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
}

std::size_t live_recognition_engines() { return engine_pool().live(); }

void set_recognition_engine_idle_time(std::chrono::milliseconds idle_time) { engine_pool().set_idle_time(idle_time); }

}  // namespace tessaly
