#pragma once
// Text recognition in processes of its own. The server is forked when the
// application starts, before any thread does, and stays small until the
// first call: it then loads the models once and forks a child for every
// call, which decodes the image, reads it and ends. The children share the
// server's models page for page (copy on write; a page only reads them), so
// eight calls in flight cost one set of models and eight pages rather than
// eight of each, and a page that crashes a decoder or the engine ends its
// child, not the application. The server releases the models after the idle
// time (kRecognitionEngineIdleTime) without a call, and ends when the
// application does.
//
// recognize_text (text_recognition.h) goes to the server once it runs; a
// process that never starts one, or whose server has gone, reads in the
// calling thread as before.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "core/result.h"

namespace tessaly {

// Forks the server. Call at the top of main(), while the process has one
// thread: the server goes on from a copy of it. The idle time is the one set
// with set_recognition_engine_idle_time before this call.
Status start_recognition_server();

// Whether this process started a server that has not been found gone.
bool recognition_server_running();

// The server's process id, or 0 (for tests).
pid_t recognition_server_pid();

// What recognize_text answers, read by a child of the server. A child that
// ends without an answer is kRecognitionFailedText, or kImageTooLargeText
// when it was ended for passing the deadline.
Result<std::string> recognize_in_server(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline);

}  // namespace tessaly
