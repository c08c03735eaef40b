#include "shell/gtk/bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "commands/call_parser.h"
#include "core/json_encode.h"
#include "core/encoding.h"
#include "core/glib_ptr.h"
#include "core/random.h"
#include "shell/gtk/policy.h"
#include "shell/gtk/raw_replies.h"

namespace tessaly {

// What a late answer needs of the bridge: the view to hand it to while the
// bridge lives, and the numbers of the calls that wait. Main thread only.
struct BridgeChannel {
  WebKitWebView* view = nullptr;
  std::uint64_t last_id = 0;
};

namespace {

constexpr const char* kHandlerName = "tessaly";
// Raw results up to this size go back inside the reply, in base64: a small
// file's bytes cost a third more text, where fetching them from the app
// scheme costs the page a request of its own.
constexpr std::size_t kInlineRawBytes = 256 * 1024;

// A raw result as the page receives it: small bytes in base64 ("b64"), or
// the token under which the app scheme serves larger ones once ("raw",
// shell/gtk/raw_replies.h).
std::pair<const char*, std::string> raw_reply(Bytes raw) {
  if (raw.size() <= kInlineRawBytes) return {"b64", encode_base64(raw)};
  return {"raw", RawReplies::shared().put(std::move(raw))};
}

// A script value may only be made for a reply while WebKit hands the call
// over: the reply is turned into the page's value in the web view's current
// script context, and a value made earlier, in a context the view has since
// let go of (it drops one that sat idle for ten seconds), was seen to corrupt
// the script engine's memory and bring the process down a little later. So a call is answered as a value only while its
// message is being handled; a call answered later (a reading on a worker, a dialog the person takes their time with) is
// told "wait:<number>" at once, and its answer reaches the page later as a script the view runs, like an event.
struct PendingReply {
  enum class State { in_call, waiting, done };

  std::shared_ptr<BridgeChannel> channel;
  // Only while the message is being handled (State::in_call).
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  State state = State::in_call;
  std::uint64_t id = 0;
  std::atomic<bool> answered{false};

  explicit PendingReply(std::shared_ptr<BridgeChannel> c) : channel(std::move(c)) {}
  ~PendingReply() {
    // A call that waits and was never answered is not left waiting for ever.
    if (state != State::waiting || answered) return;
    auto* held = new std::pair<std::shared_ptr<BridgeChannel>, std::uint64_t>(channel, id);
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<std::shared_ptr<BridgeChannel>, std::uint64_t>> held(
              static_cast<std::pair<std::shared_ptr<BridgeChannel>, std::uint64_t>*>(data));
          settle(*held->first, held->second, "error", "The call ended without an answer.");
          return G_SOURCE_REMOVE;
        },
        held);
  }

  // Main thread only.
  void send(Reply& r) {
    if (state == State::in_call) {
      answer_now(r);
    } else if (state == State::waiting) {
      switch (r.kind) {
        case Reply::Kind::error:
          settle(*channel, id, "error", r.error);
          break;
        case Reply::Kind::json:
          settle(*channel, id, "json", r.json);
          break;
        case Reply::Kind::raw: {
          auto [kind, text] = raw_reply(std::move(r.raw));
          settle(*channel, id, kind, text);
          break;
        }
      }
    }
    state = State::done;
  }

  // While the message is handled: the reply goes back as the call's value.
  void answer_now(Reply& r) {
    switch (r.kind) {
      case Reply::Kind::error:
        webkit_script_message_reply_return_error_message(reply, r.error.c_str());
        return;
      case Reply::Kind::json:
        return_text(r.json);
        return;
      case Reply::Kind::raw: {
        // JSON text never starts with "b" or "r", so the kind is the prefix.
        auto [kind, text] = raw_reply(std::move(r.raw));
        return_text(std::string(kind) + ":" + text);
        return;
      }
    }
  }

  void return_text(const std::string& text) {
    GPtr(JSCValue) value(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }

  // The message has been handled: an answer not given by now comes later.
  void leave_call() {
    if (state == State::in_call) {
      id = ++channel->last_id;
      // Nor does JSON text start with "w".
      return_text("wait:" + std::to_string(id));
      state = State::waiting;
    }
    reply = nullptr;
    context = nullptr;
  }

  static void settle(BridgeChannel& channel, std::uint64_t id, const char* kind, const std::string& text) {
    if (!channel.view) return;
    std::string script = fmt::format("window.__TESSALY__ && window.__TESSALY__.settle({}, \"{}\", {});", id, kind,
                                     json_text(nlohmann::json(text)));
    webkit_web_view_evaluate_javascript(channel.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
};

Responder make_responder(std::shared_ptr<PendingReply> pending) {
  return [pending](Reply reply) {
    if (pending->answered.exchange(true)) return;
    if (g_main_context_is_owner(g_main_context_default())) {
      pending->send(reply);
      return;
    }
    // Worker threads answer through the main loop: WebKit objects belong to it.
    auto* job = new std::pair<std::shared_ptr<PendingReply>, Reply>(pending, std::move(reply));
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<std::shared_ptr<PendingReply>, Reply>> job(
              static_cast<std::pair<std::shared_ptr<PendingReply>, Reply>*>(data));
          job->first->send(job->second);
          return G_SOURCE_REMOVE;
        },
        job);
  };
}

std::string string_property(JSCValue* object, const char* name) {
  GPtr(JSCValue) value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GChars text(jsc_value_to_string(value.get()));
  return text.get();
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string new_invoke_key() {
  std::uint8_t bytes[32];
  fill_random(bytes);
  return to_hex(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

std::string bridge_script(std::string_view invoke_key, const std::optional<std::string>& test_cloud) {
  // Replies are texts: JSON, "b64:" and a small raw result's bytes in
  // base64, "raw:" and the token under which the app scheme serves a larger
  // raw result's bytes once (either handed to the page as an ArrayBuffer),
  // or "wait:" and the number of a call answered later through
  // settle (as JSON text, a raw token or an error text). A refusal arrives
  // as an Error and is handed on as its bare message text, the form every
  // command error has.
  static constexpr const char* body = R"JS(
(() => {
  if (window.__TESSALY__) return;
  const key = "@KEY@";
  const channel = window.webkit.messageHandlers.tessaly;
  const listeners = new Map();
  const asBytes = (v) => v instanceof ArrayBuffer ? new Uint8Array(v)
      : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  // Typed arrays and ArrayBuffers lose their bytes in the message channel's
  // serialisation; base64 text does not.
  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }
  function fromBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }
  function fetchRaw(token) {
    return fetch("@RAW@" + token, { cache: "no-store" }).then((response) =>
      response.ok ? response.arrayBuffer() : Promise.reject("The result could not be handed to the page."));
  }
  // A late answer that arrives before its wait was seen is kept for it.
  const waiting = new Map();
  function outcome(kind, text) {
    if (kind === "error") return Promise.reject(text);
    if (kind === "raw") return fetchRaw(text);
    if (kind === "b64") return Promise.resolve(fromBase64(text));
    return new Promise((resolve) => resolve(JSON.parse(text)));
  }
  function answer(reply) {
    if (reply.startsWith("b64:")) return fromBase64(reply.slice(4));
    if (reply.startsWith("raw:")) return fetchRaw(reply.slice(4));
    if (reply.startsWith("wait:")) {
      const id = reply.slice(5);
      const early = waiting.get(id);
      if (early && !early.resolve) {
        waiting.delete(id);
        return outcome(early.kind, early.text);
      }
      return new Promise((resolve) => waiting.set(id, { resolve }));
    }
    return JSON.parse(reply);
  }
  function settle(id, kind, text) {
    const key = String(id);
    const call = waiting.get(key);
    if (call && call.resolve) {
      waiting.delete(key);
      call.resolve(outcome(kind, text));
    } else {
      waiting.set(key, { kind, text });
    }
  }
  function invoke(cmd, args, options) {
    const call = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) call.raw = toBase64(asBytes(args));
    else call.args = args === undefined ? {} : args;
    if (options && options.headers) call.headers = options.headers;
    return channel.postMessage({ key, call: JSON.stringify(call) }).then(
      answer,
      (error) => Promise.reject(error && typeof error.message === "string" ? error.message : String(error)));
  }
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    return () => unlisten(event, handler);
  }
  function unlisten(event, handler) {
    const set = listeners.get(event);
    if (set) set.delete(handler);
  }
  function deliver(event, payload) {
    for (const handler of Array.from(listeners.get(event) || [])) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__TESSALY__", {
    value: Object.freeze({ invoke, listen, unlisten, deliver, settle, @TEST_CLOUD@ }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
  std::string script(body);
  script.replace(script.find("@KEY@"), 5, invoke_key);
  script.replace(script.find("@RAW@"), 5, std::string(kAppOrigin) + std::string(kRawReplyPath));
  std::string cloud = test_cloud ? "testCloud: " + json_text(nlohmann::json(*test_cloud)) : "";
  script.replace(script.find("@TEST_CLOUD@"), 12, cloud);
  return script;
}

CommandBridge::CommandBridge(WebKitWebView* view, std::string invoke_key, std::vector<std::string> origins,
                             CommandHandler handler)
    : view_(view),
      key_(std::move(invoke_key)),
      origins_(std::move(origins)),
      handler_(std::move(handler)),
      channel_(std::make_shared<BridgeChannel>(BridgeChannel{view, 0})) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  std::vector<std::string> patterns;
  for (const auto& origin : origins_) patterns.push_back(origin + "/*");
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  std::string source = bridge_script(key_, test_cloud_from_environment());
  // Only our own top frame ever sees the key.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  signal_ = g_signal_connect(manager, "script-message-with-reply-received::tessaly", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

CommandBridge::~CommandBridge() {
  // Answers that come after this go nowhere.
  channel_->view = nullptr;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view_);
  if (signal_) g_signal_handler_disconnect(manager, signal_);
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandlerName);
}

gboolean CommandBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<CommandBridge*>(self)->handle(message, reply);
  return TRUE;
}

bool CommandBridge::origin_allowed() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  for (const auto& origin : origins_)
    if (is_in_origin(uri, origin)) return true;
  return false;
}

void CommandBridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(channel_);
  pending->reply = reply;
  pending->context = jsc_value_get_context(message);
  dispatch(message, make_responder(pending));
  pending->leave_call();
}

void CommandBridge::dispatch(JSCValue* message, const Responder& respond) {
  if (!jsc_value_is_object(message)) return respond(Reply::err("The call is not valid."));
  if (!same_key(string_property(message, "key"), key_) || !origin_allowed())
    return respond(Reply::err("The call was refused: it did not come from Tessaly's own page."));

  auto parsed = parse_call(string_property(message, "call"));
  if (!parsed) return respond(Reply::err(std::move(parsed.error().text)));
  const std::string name = parsed->call.cmd;
  if (!handler_(std::move(parsed->call), respond)) respond(Reply::err(command_not_found_text(name)));
}

void CommandBridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  std::string script = fmt::format("window.__TESSALY__ && window.__TESSALY__.deliver({}, {});",
                                   json_text(nlohmann::json(std::string(event))), json_text(payload));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tessaly
