#include "shell/gtk/bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "commands/call_parser.h"
#include "commands/worker_pool.h"
#include "core/json_encode.h"
#include "core/encoding.h"
#include "core/glib_ptr.h"
#include "core/random.h"
#include "shell/gtk/answer_tags.h"
#include "shell/gtk/assets.h"
#include "shell/gtk/policy.h"
#include "shell/gtk/raw_replies.h"

namespace tessaly {

// What a late answer needs of the bridge: the view to hand it to while the
// bridge lives, the numbers of the calls that wait, and the answers given
// since the page last heard from us. Main thread only.
struct BridgeChannel {
  WebKitWebView* view = nullptr;
  std::uint64_t last_id = 0;
  // "[id,text]" entries of a JSON array, not yet handed to the page.
  std::string late;
  guint flush_source = 0;
};

namespace {

constexpr const char* kHandlerName = "tessaly";
// Raw results up to this size go back inside the reply, in base64: a small
// file's bytes cost a third more text, where fetching them from the app
// scheme costs the page a request of its own.
constexpr std::size_t kInlineRawBytes = 256 * 1024;
// Where the page's half of the channel sits among the embedded assets.
constexpr std::string_view kPageHalfAsset = "/bridge.js";

// An answer the page reads as JSON text unless it starts with one of the
// tags; JSON text starts with none of their first letters.
constexpr bool may_start_json(char c) { return std::string_view("{[\"-0123456789tfn \t\r\n").contains(c); }
static_assert(!may_start_json(answer_tag::error[0]) && !may_start_json(answer_tag::b64[0]) &&
              !may_start_json(answer_tag::raw[0]) && !may_start_json(answer_tag::wait[0]));

// What a call that will never be answered is answered instead.
const std::string kNoAnswer = std::string(answer_tag::error) + "The call ended without an answer.";

// An answer as the page reads it (web/src/bridge/bridge.ts): JSON text;
// "error:" and the error's text; "b64:" and a small raw result's bytes in
// base64; or "raw:" and the token under which the app scheme serves larger
// ones once (shell/gtk/raw_replies.h).
std::string answer_text(Reply& r) {
  switch (r.kind) {
    case Reply::Kind::error:
      return std::string(answer_tag::error) + r.error;
    case Reply::Kind::json:
      return std::move(r.json);
    case Reply::Kind::raw:
      if (r.raw.size() <= kInlineRawBytes) return std::string(answer_tag::b64) + encode_base64(r.raw);
      return std::string(answer_tag::raw) + RawReplies::shared().put(std::move(r.raw));
  }
  return kNoAnswer;
}

// Hands the page every late answer gathered so far, in one script.
void flush_late(BridgeChannel& channel) {
  if (channel.late.empty() || !channel.view) {
    channel.late.clear();
    return;
  }
  std::string script = "window.__TESSALY__ && window.__TESSALY__.settle([" + channel.late + "]);";
  channel.late.clear();
  webkit_web_view_evaluate_javascript(channel.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// A late answer waits for the others that come in the same turn of the main
// loop (readings finishing on workers come back a few at a time): the page
// runs one script for all of them instead of one each, and each script the
// view runs crosses to the page's process and is compiled there.
void settle(const std::shared_ptr<BridgeChannel>& channel, std::uint64_t id, std::string_view text) {
  if (!channel->view) return;
  if (!channel->late.empty()) channel->late += ',';
  channel->late += fmt::format("[{},{}]", id, json_text(nlohmann::json(text)));
  if (channel->flush_source) return;
  channel->flush_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& held = *static_cast<std::shared_ptr<BridgeChannel>*>(data);
        held->flush_source = 0;
        flush_late(*held);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<BridgeChannel>(channel),
      [](gpointer data) { delete static_cast<std::shared_ptr<BridgeChannel>*>(data); });
}

// A script value may only be made for a reply while WebKit hands the call
// over: the reply is turned into the page's value in the web view's current
// script context, and a value made earlier, in a context the view has since
// let go of (it drops one that sat idle for ten seconds), was seen to corrupt
// the script engine's memory and bring the process down a little later. So a
// call is answered in the reply only while its message is being handled; a
// call answered later (a reading on a worker, a dialog the person takes their
// time with) is told "wait:<number>" at once, and its answer reaches the page
// later through a script the view runs, like an event.
struct PendingReply {
  enum class State { in_call, waiting, done };

  std::shared_ptr<BridgeChannel> channel;
  State state = State::in_call;
  std::uint64_t id = 0;
  // The answer given while the message was handled.
  std::string now;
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
          settle(held->first, held->second, kNoAnswer);
          return G_SOURCE_REMOVE;
        },
        held);
  }

  // Main thread only.
  void send(Reply& r) {
    if (state == State::in_call)
      now = answer_text(r);
    else if (state == State::waiting)
      settle(channel, id, answer_text(r));
    state = State::done;
  }

  // The message has been handled: the answer if one was given by now, else
  // "wait:<number>" and the answer later.
  // Behind answers given earlier that have not reached the page yet, an
  // answer given by now follows them in the same way, so it cannot overtake
  // them.
  std::string leave_call(bool behind) {
    if (state == State::done && !behind) return std::move(now);
    id = ++channel->last_id;
    if (state == State::done) {
      settle(channel, id, now);
    } else {
      state = State::waiting;
    }
    return std::string(answer_tag::wait) + std::to_string(id);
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

// The page's half of the channel (web/src/bridge/), built with the rest of
// the front end into one script and read from the embedded table once.
const std::string& page_half() {
  static const std::string script = [] {
    const EmbeddedAsset* asset = find_asset(embedded_assets(), kPageHalfAsset);
    if (!asset) return std::string();
    auto bytes = decompress_asset(*asset);
    return bytes ? to_text(*bytes) : std::string();
  }();
  return script;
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
  nlohmann::json settings = {
      {"key", std::string(invoke_key)},
      {"rawReplies", std::string(kAppOrigin) + std::string(kRawReplyPath)},
      {"rawRequests", std::string(kAppOrigin) + std::string(kRawRequestPath)},
  };
  if (test_cloud) settings["testCloud"] = *test_cloud;
  // The script reads this run's values from the parameter of the function
  // around it, so the key is in no name the page's own scripts can reach
  // (web/src/bridge/install.ts names the parameter).
  return "(function (tessalySettings) {\n" + page_half() + "\n})(" + json_text(settings) + ");\n";
}

CommandBridge::CommandBridge(WebKitWebView* view, std::string invoke_key, std::vector<std::string> origins,
                             CommandHandler handler, AnswerInTurn in_turn)
    : view_(view),
      key_(std::move(invoke_key)),
      origins_(std::move(origins)),
      handler_(std::move(handler)),
      in_turn_(std::move(in_turn)),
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
  auto refuse = [&](const char* text) { webkit_script_message_reply_return_error_message(reply, text); };
  if (!jsc_value_is_object(message)) return refuse("The call is not valid.");
  if (!same_key(string_property(message, "key"), key_) || !origin_allowed())
    return refuse("The call was refused: it did not come from Tessaly's own page.");
  GPtr(JSCValue) calls(jsc_value_object_get_property(message, "calls"));
  if (!calls || !jsc_value_is_array(calls.get())) return refuse("The call is not valid.");
  GPtr(JSCValue) length(jsc_value_object_get_property(calls.get(), "length"));
  const int count = length ? jsc_value_to_int32(length.get()) : 0;

  // Every call of the message runs before any answer is collected: those
  // that answer at once go back in this reply, the others are told to wait.
  std::vector<std::shared_ptr<PendingReply>> pending;
  pending.reserve(static_cast<std::size_t>(std::max(count, 0)));
  {
    // The workers start on the message's calls once all are queued.
    WakeTogether wake_together;
    for (int i = 0; i < count; ++i) {
      pending.push_back(std::make_shared<PendingReply>(channel_));
      GPtr(JSCValue) call(jsc_value_object_get_property_at_index(calls.get(), static_cast<guint>(i)));
      dispatch(call.get(), make_responder(pending.back()));
    }
  }
  const bool behind = !channel_->late.empty();
  std::vector<std::string> answers;
  answers.reserve(pending.size());
  for (auto& p : pending) answers.push_back(p->leave_call(behind));
  std::vector<const char*> texts;
  for (const auto& a : answers) texts.push_back(a.c_str());
  texts.push_back(nullptr);
  GPtr(JSCValue) value(jsc_value_new_array_from_strv(jsc_value_get_context(message), texts.data()));
  webkit_script_message_reply_return_value(reply, value.get());
}

void CommandBridge::dispatch(JSCValue* call, const Responder& respond) {
  auto refuse = [&](std::string text) { in_turn_([respond, text = std::move(text)] { respond(Reply::err(text)); }); };
  // A call is its JSON text, or {text, ref} for one whose raw body was
  // uploaded ahead of it under the token ref.
  std::unique_ptr<Bytes> uploaded;
  GChars text;
  if (call && jsc_value_is_object(call) && !jsc_value_is_array(call)) {
    const std::string ref = string_property(call, "ref");
    GPtr(JSCValue) inner(jsc_value_object_get_property(call, "text"));
    if (ref.empty() || !inner || !jsc_value_is_string(inner.get())) return refuse("The call is not valid.");
    uploaded = RawReplies::requests().take(ref);
    if (!uploaded) return refuse("The call's bytes were not found.");
    text.reset(jsc_value_to_string(inner.get()));
  } else if (call && jsc_value_is_string(call)) {
    text.reset(jsc_value_to_string(call));
  } else {
    return refuse("The call is not valid.");
  }
  auto parsed = parse_call(text.get());
  if (!parsed) return refuse(std::move(parsed.error().text));
  if (uploaded) parsed->call.body = std::move(*uploaded);
  const std::string name = parsed->call.cmd;
  if (!handler_(std::move(parsed->call), respond)) refuse(command_not_found_text(name));
}

void CommandBridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // Answers given before the event reach the page before it.
  flush_late(*channel_);
  std::string script = fmt::format("window.__TESSALY__ && window.__TESSALY__.deliver({}, {});",
                                   json_text(nlohmann::json(std::string(event))), json_text(payload));
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tessaly
