#pragma once
// Text recognition in processes of its own, watched by the application.
//
// Processes. The application forks a small starter at the top of main(),
// while it has one thread; the starter's only work is to fork recognition
// servers, since forking the application itself later (large, with many
// threads) is not safe. A server is started when a call first needs one; it
// loads the models once and forks a child for every call, which decodes the
// image, reads it and ends. The children share the server's models page for
// page (copy on write; a page only reads them), so the calls in flight cost
// one set of models and their pages, and a page that crashes a decoder or the
// engine ends its child, not the application. The server releases the
// models after the idle time (kRecognitionEngineIdleTime) without a call.
// Every one of them ends when its parent does (the application, the starter,
// the server); the starter also takes in the children of a server that was
// ended, ends any that outlived it, and reaps them.
//
// Watching. A call waits for the server to take it (a byte on the call's
// own socket) and, while it waits, looks every RecognitionWatch::look_every
// whether the server was stopped or has gone; a server stopped, gone, or
// that takes nothing for RecognitionWatch::take_within is ended (SIGKILL,
// which ends a stopped process too) and a new one started for the next
// call. Its children end with it, and each call it held is sent once more,
// to the new server; a call that fails twice so is answered
// kRecognitionStoppedText (a server stopped or not answering) or
// kRecognitionFailedText (a server that died). The server ends a child
// still running RecognitionWatch::grace past its deadline, stopped or not,
// and reaps it: a stopped one's call is sent once more too, a running one's
// is kImageTooLargeText. A child that dies of itself answers
// kRecognitionFailedText at once: the page would only end the next one too.
// A call with no answer by its deadline and twice the grace after it was
// taken finds its server not answering, and ends it the same way, once the
// server is found stopped or gone, or has taken take_within more.
//
// Memory. What the calls in flight hold is bounded by their decoded sizes
// (recognition_admission.h); a call waits for its turn before it reaches
// the server, for as long as it takes, holding its image's bytes, or
// nothing when it can read them again (recognize_text_of). A call keeps its
// turn until its child is gone, a moment after its answer.
//
// Nothing is read in the application's own process: when no server can be
// started, every call answers "Text recognition is not available: ..." and
// one line on standard error says why, once.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "readers/recognition/recognition_admission.h"

namespace tessaly {

// Forks the starter. Call at the top of main(), while the process has one
// thread; a process that never does answers every call "Text recognition is
// not available: ...". The idle time is the one set with
// set_recognition_engine_idle_time before a server is started.
Status start_recognition_server();

// Whether calls can reach a server: the starter runs and has not been found
// broken (a server itself is started by the first call that needs one).
bool recognition_server_running();

// The server's process id, or 0 while none runs (for tests).
pid_t recognition_server_pid();

// What recognize_text answers, read by a child of the server.
Result<std::string> recognize_in_server(std::span<const std::uint8_t> image, std::chrono::milliseconds deadline);
// What recognize_text_of answers (text_recognition.h).
Result<std::string> recognize_read_in_server(const std::function<Result<Bytes>()>& read,
                                             std::chrono::milliseconds deadline);

struct RecognitionWatch {
  std::chrono::milliseconds look_every{500};
  std::chrono::milliseconds take_within{30'000};
  // The engine looks at its deadline only between words.
  std::chrono::milliseconds grace{10'000};
};

// For tests: shorter times than the defaults, for the calls made after.
void set_recognition_watch(RecognitionWatch watch);

using RecognitionLimits = recognition_detail::AdmissionLimits;

// The bounds on the calls in flight; for tests and benchmarks, others than
// this machine's (default_admission_limits).
RecognitionLimits recognition_limits();
void set_recognition_limits(RecognitionLimits limits);

// Calls waiting for their turn (for tests).
std::size_t recognition_calls_waiting();

// For tests: fills the server's control socket with requests that carry no
// call, as calls sent to a stopped server would, until it takes no more.
void fill_recognition_server_socket();

}  // namespace tessaly
