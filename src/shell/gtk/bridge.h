#pragma once
// The command channel between the page and the native side: a script message
// handler with replies, named "tessaly". Every call carries the per-run invoke
// key; a call without it, or made while the window shows anything but our own
// origin, is refused before any command runs. The page sends the calls it
// makes together in one message. Replies are delivered on the main thread
// whatever thread answers; those given after the call's message has been
// handled reach the page together, in a script the view runs, and in the
// order they were given: an answer given while the message is handled goes
// back in its reply only when no answer given before it is still on its
// way to the page.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"

namespace tessaly {

struct BridgeChannel;

// Takes every call; false when no command has the name (the caller then
// answers "Command {} not found.").
using CommandHandler = std::function<bool(Call, Responder)>;
// Runs a shell's own answer to a call (a refusal) once the answers of the
// calls before it have left (Dispatcher::in_turn).
using AnswerInTurn = std::function<void(std::function<void()>)>;

// A fresh random key for this run (64 hexadecimal characters).
std::string new_invoke_key();

// The script injected into our own top frame before the page's own scripts:
// the page's half of the channel (web/src/bridge/, embedded with the front
// end) given this run's key and addresses. It defines window.__TESSALY__
// with invoke, listen and unlisten, and with testCloud, the origin of the
// test cloud, when one is given.
std::string bridge_script(std::string_view invoke_key, const std::optional<std::string>& test_cloud = std::nullopt);

class CommandBridge {
 public:
  // origins: the origins the top frame may show while calls are accepted.
  // The bridge's own refusals of a call go through in_turn.
  CommandBridge(WebKitWebView* view, std::string invoke_key, std::vector<std::string> origins, CommandHandler handler,
                AnswerInTurn in_turn);
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Delivers an event to the page's listeners (main thread only).
  void emit(std::string_view event, const nlohmann::ordered_json& payload);

  const std::string& invoke_key() const { return key_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch(JSCValue* message, const Responder& respond);
  bool origin_allowed() const;

  WebKitWebView* view_;
  std::string key_;
  std::vector<std::string> origins_;
  CommandHandler handler_;
  AnswerInTurn in_turn_;
  gulong signal_ = 0;
  std::shared_ptr<BridgeChannel> channel_;
};

}  // namespace tessaly
