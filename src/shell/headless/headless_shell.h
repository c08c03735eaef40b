#pragma once
// The shell without a window: calls arrive as JSON lines on one descriptor
// and replies and events leave as JSON lines on another. End-to-end tests and
// benchmarks drive the application through it, so its lines are a contract:
//
//   out  {"ready": true, "locked": <bool>}            once start-up is done
//   out  {"fatal": "<text>"}                          start-up failed (exit 1)
//   in   {"id": <any>, "cmd": "<name>", "args": <any, default {}>,
//         "raw": "<base64: the body is these bytes>", "headers": {"<name>": "<value>"}}
//   out  {"id": <id>, "ok": <result>} | {"id": <id>, "raw": "<base64>"} |
//        {"id": <id>, "err": "<text>"} | {"id": <id>, "unhandled": "<text>"}
//   out  {"id": null, "err": "<why>"}                 a line that is not a JSON object
//   out  {"event": "<name>", "payload": <any>}
//
// Calls are dispatched in input order on the thread that runs serve(), and
// each sees the calls before it. Replies leave in input order, the shell's
// own (a line that is no call, a name no command has) included; only the
// reading tasks (read_docx, read_sheets, ocr_document, ocr_image) reply as
// soon as they are done, before or after the lines around them. At end of
// input the shell waits for every outstanding reply, then serve() returns 0.
//
// A call that restarts the application (recover_library) replaces the
// process on the same descriptors, which then writes a new ready line. Input
// is read ahead of the calls being handled, and what was read past that call
// is gone with the old process, as are replies still outstanding: a client
// sends nothing more until it sees the new ready line.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"

namespace tessaly {

class HeadlessShell final : public AppHandle {
 public:
  // Lines longer than this (a raw body of about 190 MB) are refused.
  static constexpr std::size_t kMaxLine = 256u << 20;
  // Input read ahead of the calls being handled is held up beyond this.
  static constexpr std::size_t kMaxQueuedInput = 512u << 20;

  HeadlessShell(int in_fd, int out_fd);

  // What restart() runs: clean up and replace the process. Must not return.
  void set_restart(std::function<void(HeadlessShell&)> restart) { restart_ = std::move(restart); }

  void write_ready(bool locked);
  void write_fatal(std::string_view message);

  // Reads and answers calls until end of input and every reply was sent.
  int serve(Dispatcher& dispatcher);

  // One input line (without its line end), dispatched now.
  void handle_line(std::string_view line, Dispatcher& dispatcher);
  std::size_t outstanding() const { return outstanding_; }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  [[noreturn]] void restart() override;

 private:
  void write_line(const std::string& line);
  // {"id": <id>, "raw": "<base64>"}, the base64 text written a piece at a
  // time, so a large document costs no second and third copy of itself.
  void write_raw_reply(const std::string& id, const Bytes& bytes);
  void read_input(Dispatcher& dispatcher);

  const int in_fd_;
  const int out_fd_;
  std::function<void(HeadlessShell&)> restart_;
  std::mutex out_mutex_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::function<void()>> queue_;
  // Bytes of input lines queued and not yet handled (guarded by queue_mutex_).
  std::size_t queued_input_ = 0;
  std::condition_variable line_handled_;

  // Main thread only.
  std::size_t outstanding_ = 0;
  bool input_ended_ = false;
};

}  // namespace tessaly
