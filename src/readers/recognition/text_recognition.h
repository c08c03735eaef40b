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
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kRecognitionFailedText = "Text recognition failed.";
// The recognition process was stopped, or took or answered nothing in time,
// twice for the same page.
inline constexpr std::string_view kRecognitionStoppedText = "Text recognition stopped answering.";
// Followed by what is missing.
inline constexpr std::string_view kRecognitionUnavailablePrefix = "Text recognition is not available: ";

inline constexpr std::chrono::milliseconds kRecognitionDeadline{60'000};
// A recognition server that no call has used for this long releases its models.
inline constexpr std::chrono::milliseconds kRecognitionEngineIdleTime{30'000};

// The recognised lines, each without its line end, empty ones left out,
// joined by "\n" with nothing after the last; "" for an image without text.
// Errors: the decoding texts of readers/image_decode.h, "Text recognition is
// not available: {what is missing}" when the models cannot be loaded or no
// recognition process can be started, kImageTooLargeText past the deadline,
// kRecognitionStoppedText and kRecognitionFailedText. Read by a child of the
// recognition server (recognition_server.h), never in the calling process.
// Blocks until the page's turn comes and it is read; safe to call from
// several threads at once. The deadline is a parameter only so that its
// effect can be seen without waiting a minute.
Result<std::string> recognize_text(std::span<const std::uint8_t> image,
                                   std::chrono::milliseconds deadline = kRecognitionDeadline);

// The same for an image the caller can read again, a stored document's file:
// it is read, and when its turn among the calls in flight is not yet come,
// let go while the call waits and read again when it comes, so that calls
// waiting hold nothing. Errors: those of read too.
Result<std::string> recognize_text_of(const std::function<Result<Bytes>()>& read,
                                      std::chrono::milliseconds deadline = kRecognitionDeadline);

// For tests: a shorter idle time than kRecognitionEngineIdleTime, for the
// servers started afterwards.
void set_recognition_engine_idle_time(std::chrono::milliseconds idle_time);

}  // namespace tessaly
