#pragma once
// Text recognition of an image file: the lines of text the engine finds, in
// its reading order. The image is decoded from memory (readers/image_decode.h)
// and read with the English and Spanish models together, since the library's
// papers come in both.
//
// Limits: besides the image's own (image_decode.h), the engine has
// kRecognitionDeadline for a page; past it the page is given up and the
// answer is kImageTooLargeText, as it is when memory runs out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kRecognitionFailedText = "Text recognition failed.";
// Followed by what is missing.
inline constexpr std::string_view kRecognitionUnavailablePrefix = "Text recognition is not available: ";

inline constexpr std::chrono::milliseconds kRecognitionDeadline{60'000};
// An engine no call has used for this long is released with its models.
inline constexpr std::chrono::milliseconds kRecognitionEngineIdleTime{30'000};

// The recognised lines, each without its line end, empty ones left out,
// joined by "\n" with nothing after the last; "" for an image without text.
// Errors: the decoding texts of readers/image_decode.h, "Text recognition is
// not available: {what is missing}" when the models cannot be loaded,
// kImageTooLargeText past the deadline, and kRecognitionFailedText. Blocks
// until the engine is done or the deadline passes; safe to call from several
// threads at once, each call holding an engine of its own while it runs.
// With the recognition server running (recognition_server.h) each call is
// read in a child of the server instead. In the calling process, engines are
// made as calls need them, reused while calls keep coming, and released
// after kRecognitionEngineIdleTime without a call; there are never more than
// the calls that ran together. The deadline is a parameter only so that its
// effect can be seen without waiting a minute.
Result<std::string> recognize_text(std::span<const std::uint8_t> image,
                                   std::chrono::milliseconds deadline = kRecognitionDeadline);

// The engines alive in this process now, idle or in use (for tests).
std::size_t live_recognition_engines();
// For tests: a shorter idle time than kRecognitionEngineIdleTime; a server
// started afterwards keeps it too.
void set_recognition_engine_idle_time(std::chrono::milliseconds idle_time);

}  // namespace tessaly
