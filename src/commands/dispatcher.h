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

  // Handles the call on the main thread. Returns false, without calling
  // respond, when no command has that name: the shell then rejects the call
  // with its own not-found text. Otherwise respond is called exactly once:
  // before dispatch returns for commands that run in place, later through
  // AppHandle::post_to_main for the reading commands.
  bool dispatch(Call call, Responder respond);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaly
