#pragma once
// The command interface: a call names a command and carries JSON arguments or
// raw bytes; its reply is JSON text, raw bytes or an error text. Every reply
// channel is answered exactly once, on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/app_handle.h"
#include "core/bytes.h"

namespace tessaly {

struct Call {
  std::string cmd;
  // Parsed JSON arguments, or the raw request body.
  std::variant<nlohmann::json, Bytes> body = nlohmann::json::object();
  std::map<std::string, std::string> headers;
};

struct Reply {
  enum class Kind { json, raw, error };
  Kind kind = Kind::json;
  std::string json = "null";  // serialized JSON, for Kind::json
  Bytes raw;                  // for Kind::raw
  std::string error;          // for Kind::error

  static Reply ok_json(std::string text) { return {Kind::json, std::move(text), {}, {}}; }
  static Reply ok_raw(Bytes bytes) { return {Kind::raw, "null", std::move(bytes), {}}; }
  static Reply err(std::string text) { return {Kind::error, "null", {}, std::move(text)}; }
};

using Responder = std::function<void(Reply)>;

class CommandTable;

class Dispatcher {
 public:
  // The application's table: every command group.
  explicit Dispatcher(AppHandle& app);
  // A table of one's own (tests).
  Dispatcher(AppHandle& app, CommandTable table);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Handles the call on the main thread (the thread that made the
  // dispatcher). Returns false, without calling respond, when no command has
  // that name: the shell then rejects the call with its own not-found text,
  // through in_turn. Otherwise respond is called exactly once, on the main
  // thread.
  //
  // Every call sees the calls dispatched before it, and their answers leave
  // in the order the calls came:
  //  - a command that runs in place runs once every overlapping call before
  //    it has ended (a reading saved is committed, a document's bytes read),
  //    so it may wait in line and answer after dispatch has returned;
  //  - an overlapping call (command_table.h) starts once the calls before
  //    it that run in place have run, beside the overlapping calls before
  //    it; its answer waits for the answers of the calls before it;
  //  - a reading task starts likewise, and its answer leaves when the task
  //    is done, before or after the answers of other calls.
  bool dispatch(Call call, Responder respond);

  // A shell's own answer to a call it does not hand on (a name no command
  // has, a line that is no call): answer runs on the main thread once the
  // answers of the calls before it have left, at once when none waits.
  void in_turn(std::function<void()> answer);

 private:
  class Line;
  std::shared_ptr<Line> line_;
};

}  // namespace tessaly
