#pragma once
// The recognition engine as the recognition server and its children use it
// (recognition_server.cpp); defined in text_recognition.cpp. Not for use
// beyond them.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"

namespace tesseract {
class TessBaseAPI;
}

namespace tessaly::recognition_detail {

using Engine = tesseract::TessBaseAPI;

struct EngineDeleter {
  void operator()(Engine* engine) const;
};
using EnginePtr = std::unique_ptr<Engine, EngineDeleter>;

// An English and Spanish engine, set up for a page; "Text recognition is not
// available: ..." when a model cannot be loaded.
Result<EnginePtr> make_engine();

// Decodes the image and reads it with the engine, which is left without the
// page. Memory running out throws std::bad_alloc or std::length_error, after
// which the engine is not to be used again.
Result<std::string> recognize_with(Engine& engine, std::span<const std::uint8_t> image,
                                   std::chrono::milliseconds deadline);

// The idle time after which unused models are released
// (set_recognition_engine_idle_time, kRecognitionEngineIdleTime by default).
std::chrono::milliseconds engine_idle_time();

}  // namespace tessaly::recognition_detail
