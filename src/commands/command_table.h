#pragma once
// The command table: for each command name, the state it needs, its
// arguments in the order they are decoded, its body and whether it runs on
// the main thread or on the reading workers. The reply kind follows from what
// the body gives back (see to_reply below).
//
// Registering a command (a group registers all of its commands in one
// function, listed in command_groups.cpp):
//
//   void register_planning_commands(CommandTable& table) {
//     table.add("set_opportunity_status", needs::store, args(arg::text("key"), arg::text("status")),
//               [](Store& store, std::string key, std::string status) -> Status {
//                 return store.with_conn([&](Connection& c) { ... });
//               });
//     table.add("mac_memory_gb", needs::nothing, no_args, []() -> Result<double> { ... });
//   }
//
// The body's parameters are the state (Store&, AppHandle&, or AppHandle& then
// Store&, as the needs tag says) followed by one value per argument, of the
// argument's value type, in declaration order. The same body may run on
// several reading workers at once, so it is called as const and keeps no
// state of its own between calls.
//
// What the dispatcher guarantees before a body runs: the state exists (else
// "state not managed for field `store` ..."), and every argument decoded in
// order and within its bounds, the first failure answering the call (the
// body then never runs). A command with no arguments never looks at the
// body of the call.
//
// An argument taken from outside and kept may carry a bound (core/text_bounds.h),
// and so may the fields of its records (core/json_record.h):
//
//   args(arg::text("key", Bound{bound::kKey, "An event key"}), arg::flag("done"))
//
// A value past its bound is refused with the bound's own sentence ("An event
// key is too long: it can have at most 1000 characters."). When every text a
// command takes is bounded, the command's longest text is known before its
// call is parsed (CommandEntry::longest_text), and a call holding a text far
// longer is refused without reading all of it (commands/call_parser.h).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"
#include "core/json_bounds.h"
#include "core/json_decode.h"
#include "core/json_encode.h"
#include "core/json_shape.h"
#include "commands/reply_once.h"
#include "core/bytes.h"
#include "core/result.h"

namespace tessaly {

// ---- state a command needs ------------------------------------------------

namespace needs {
struct Nothing {};
struct StoreState {};
struct App {};
struct AppAndStore {};
inline constexpr Nothing nothing{};
inline constexpr StoreState store{};
inline constexpr App app{};
inline constexpr AppAndStore app_and_store{};
}  // namespace needs

// ---- arguments --------------------------------------------------------------

namespace arg {

// Key must be present; null or a wrong type is an argument error.
template <class T>
struct Required {
  std::string_view key;
  Bound bound{};
  using value_type = T;
};
// Missing or null is none.
template <class T>
struct Optional {
  std::string_view key;
  Bound bound{};
  using value_type = std::optional<T>;
};
// Missing or null is false.
struct OptionalFlag {
  std::string_view key;
  using value_type = bool;
};
// The whole call (raw body and headers), for the two commands that read a
// raw body; the body answers a JSON body with its own text.
struct WholeCall {
  using value_type = Call;
};

constexpr Required<std::string> text(std::string_view key, Bound bound = {}) { return {key, bound}; }
constexpr Optional<std::string> optional_text(std::string_view key, Bound bound = {}) { return {key, bound}; }
constexpr Required<bool> flag(std::string_view key) { return {key}; }
constexpr OptionalFlag optional_flag(std::string_view key) { return {key}; }
constexpr Required<std::int64_t> i64(std::string_view key) { return {key}; }
constexpr Required<std::vector<std::string>> text_list(std::string_view key) { return {key}; }
// A JSON array of integers 0 to 255.
constexpr Required<Bytes> bytes(std::string_view key) { return {key}; }
// Any JSON value, taken as it is.
constexpr Required<nlohmann::json> any_json(std::string_view key) { return {key}; }
template <class R>
constexpr Required<R> record(std::string_view key) {
  return {key};
}
// The bound, when given, counts the list's entries.
template <class R>
constexpr Required<std::vector<R>> record_list(std::string_view key, Bound bound = {}) {
  return {key, bound};
}
template <class R>
constexpr Optional<R> optional_record(std::string_view key) {
  return {key};
}
constexpr WholeCall whole_call() { return {}; }

}  // namespace arg

template <class... A>
struct ArgList {
  std::tuple<A...> items;
};
template <class... A>
constexpr ArgList<A...> args(A... items) {
  return {std::tuple<A...>(items...)};
}
inline constexpr ArgList<> no_args{};

// ---- the texts of the dispatcher's own refusals ------------------------------

std::string missing_state_text(std::string_view field, std::string_view command);
std::string bytes_body_text(std::string_view command, std::string_view key);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reader_message);

// ---- results ------------------------------------------------------------------

// JSON text that a body has already written; delivered unchanged.
struct JsonText {
  std::string text;
};
// JSON text written by the body that holds a T, as encode_json would write
// it: delivered unchanged, and described to the page as a T.
template <class T>
struct JsonTextOf : JsonText {
  using held = T;
};

// A body that answers once a later event is over (a write committed by
// another thread) gives back how to start waiting for it: `start` is given
// the call's reply channel, and whoever holds it last answers. A channel let
// go of unanswered rejects the call (reply_once.h).
struct AnswerLater {
  std::function<void(ReplyOnce)> start;
};

// Reply kinds by the body's result type:
//   Status (Result<void>)                 -> null
//   Result<Bytes>                         -> raw bytes
//   Result<std::optional<std::string>>    -> a JSON string or null (optional text)
//   Result<JsonText>, Result<JsonTextOf<T>> -> the text unchanged
//   Result<T> for any encodable T         -> encode_json(T) as compact JSON
//   AnswerLater                           -> whatever it answers later
template <class T>
Reply to_reply(Result<T> result) {
  if (!result) return Reply::err(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Reply::ok_json("null");
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return Reply::ok_raw(std::move(*result));
  } else if constexpr (std::is_base_of_v<JsonText, T>) {
    return Reply::ok_json(std::move(result->text));
  } else {
    return Reply::ok_json(json_text(encode_json(*result)));
  }
}

// ---- the table -------------------------------------------------------------------

// Where a command's body runs, and what it waits for (dispatcher.h):
//  - main_thread: in place, once the overlapping calls before it have ended;
//  - main_thread_overlapping, workers_overlapping: the reading road's own
//    calls (a reading saved, a document's bytes), which overlap one another:
//    each starts beside the overlapping calls before it, on the main thread
//    (a body that hands its work on answers later, through AnswerLater) or
//    on the reading workers, and is answered in its turn;
//  - workers, recognition_workers: a reading task on a reading pool (quick
//    reads, or text recognition apart so quick reads never wait for it),
//    answered as soon as it is done.
enum class RunOn { main_thread, main_thread_overlapping, workers_overlapping, workers, recognition_workers };

// What a command takes and answers, as the page's types spell it
// (core/json_shape.h): the generated types of web/src/api/ are made from it.
struct CommandShape {
  // The arguments object's keys; none when the whole call is taken raw.
  std::vector<ShapeKey> args;
  // The call's body is raw bytes, not an arguments object.
  bool raw_body = false;
  // The answer's type; "Uint8Array" for raw bytes, "unknown" for JSON text
  // the body writes without saying what it holds.
  std::string result;
};

struct CommandEntry {
  RunOn run_on = RunOn::main_thread;
  // The body answers raw bytes (Result<Bytes>) rather than JSON.
  bool raw_result = false;
  // The most characters of any text the command takes within its bounds:
  // 0 when it takes none, kNoBound when one of its texts has no bound.
  std::size_t longest_text = kNoBound;
  // Looks up the state, decodes the arguments, runs the body and answers.
  std::function<void(AppHandle&, Call&, ReplyOnce&)> run;
  // Spells the command's shape, adding the records it meets to the book.
  std::function<CommandShape(ShapeBook&)> describe;
};

namespace table_detail {

template <class A>
struct is_optional_arg : std::false_type {};
template <class T>
struct is_optional_arg<arg::Optional<T>> : std::true_type {};

template <class A>
bool decode_argument(const A& a, std::string_view command, Call& call, std::optional<typename A::value_type>& out,
                     std::optional<std::string>& error) {
  if constexpr (std::is_same_v<A, arg::WholeCall>) {
    out.emplace(std::move(call));
    return true;
  } else {
    if (std::holds_alternative<Bytes>(call.body)) {
      error = bytes_body_text(command, a.key);
      return false;
    }
    const auto& body = std::get<nlohmann::json>(call.body);
    const nlohmann::json* value = nullptr;
    if (body.is_object()) {
      auto it = body.find(a.key);
      if (it != body.end()) value = &*it;
    }
    if constexpr (std::is_same_v<A, arg::OptionalFlag>) {
      if (!value || value->is_null()) {
        out.emplace(false);
        return true;
      }
    } else if constexpr (is_optional_arg<A>::value) {
      if (!value || value->is_null()) {
        out.emplace(std::nullopt);
        return true;
      }
    }
    if (!value) {
      error = missing_key_text(command, a.key);
      return false;
    }
    auto decoded = decode_json<typename A::value_type>(*value);
    if (!decoded) {
      error = invalid_args_text(a.key, command, decoded.error());
      return false;
    }
    if constexpr (!std::is_same_v<A, arg::OptionalFlag>) {
      if (auto within = check_bounds(*decoded, a.bound); !within) {
        error = std::move(within.error());
        return false;
      }
    }
    out.emplace(std::move(*decoded));
    return true;
  }
}

// What the body gives back when called with the state its needs tag names.
template <class Needs, class Body, class... V>
struct body_result;
template <class Body, class... V>
struct body_result<needs::Nothing, Body, V...> : std::invoke_result<const Body&, V&&...> {};
template <class Body, class... V>
struct body_result<needs::StoreState, Body, V...> : std::invoke_result<const Body&, Store&, V&&...> {};
template <class Body, class... V>
struct body_result<needs::App, Body, V...> : std::invoke_result<const Body&, AppHandle&, V&&...> {};
template <class Body, class... V>
struct body_result<needs::AppAndStore, Body, V...> : std::invoke_result<const Body&, AppHandle&, Store&, V&&...> {};

template <class A>
void describe_argument(const A& a, ShapeBook& book, CommandShape& out) {
  if constexpr (std::is_same_v<A, arg::WholeCall>) {
    out.raw_body = true;
  } else if constexpr (std::is_same_v<A, arg::OptionalFlag>) {
    out.args.push_back({std::string(a.key), "boolean | null", true});
  } else if constexpr (is_optional_arg<A>::value) {
    out.args.push_back({std::string(a.key), json_shape<typename A::value_type>(book, ShapeSide::read), true});
  } else {
    out.args.push_back({std::string(a.key), json_shape<typename A::value_type>(book, ShapeSide::read), false});
  }
}

template <class Answer>
std::string result_shape(ShapeBook& book) {
  if constexpr (std::is_same_v<Answer, AnswerLater>) {
    return "unknown";
  } else {
    using T = typename Answer::value_type;
    if constexpr (std::is_void_v<T>)
      return "null";
    else if constexpr (std::is_same_v<T, Bytes>)
      return "Uint8Array";
    else if constexpr (std::is_same_v<T, JsonText>)
      return "unknown";
    else if constexpr (std::is_base_of_v<JsonText, T>)
      return json_shape<typename T::held>(book, ShapeSide::written);
    else
      return json_shape<T>(book, ShapeSide::written);
  }
}

template <class A>
constexpr std::size_t longest_text_of(const A& a) {
  if constexpr (std::is_same_v<A, arg::WholeCall>)
    return kNoBound;  // a raw body or headers of any length
  else if constexpr (std::is_same_v<A, arg::OptionalFlag>)
    return 0;
  else
    return longest_text<typename A::value_type>(a.bound);
}

}  // namespace table_detail

class CommandTable {
 public:
  template <class Needs, class... A, class Body>
  void add(std::string name, Needs, ArgList<A...> arguments, Body body, RunOn run_on = RunOn::main_thread) {
    if (entries_.contains(name)) throw std::logic_error("command registered twice: " + name);
    std::size_t longest = 0;
    std::apply([&](const auto&... a) { ((longest = std::max(longest, table_detail::longest_text_of(a))), ...); },
               arguments.items);
    auto run = [name, arguments, body = std::move(body)](AppHandle& app, Call& call, ReplyOnce& reply) {
      std::shared_ptr<Store> store;
      if constexpr (std::is_same_v<Needs, needs::StoreState> || std::is_same_v<Needs, needs::AppAndStore>) {
        store = app.store;
        if (!store) {
          reply.send(Reply::err(missing_state_text("store", name)));
          return;
        }
      }
      std::tuple<std::optional<typename A::value_type>...> values;
      std::optional<std::string> error;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)(table_detail::decode_argument(std::get<I>(arguments.items), name, call, std::get<I>(values), error) &&
               ...);
      }
      (std::index_sequence_for<A...>{});
      if (error) {
        reply.send(Reply::err(std::move(*error)));
        return;
      }
      auto result = std::apply(
          [&](auto&... v) {
            if constexpr (std::is_same_v<Needs, needs::Nothing>)
              return body(std::move(*v)...);
            else if constexpr (std::is_same_v<Needs, needs::StoreState>)
              return body(*store, std::move(*v)...);
            else if constexpr (std::is_same_v<Needs, needs::App>)
              return body(app, std::move(*v)...);
            else
              return body(app, *store, std::move(*v)...);
          },
          values);
      if constexpr (std::is_same_v<decltype(result), AnswerLater>)
        result.start(std::move(reply));
      else
        reply.send(to_reply(std::move(result)));
    };
    using Answer = typename table_detail::body_result<Needs, Body, typename A::value_type...>::type;
    auto describe = [arguments](ShapeBook& book) {
      CommandShape shape;
      std::apply([&](const auto&... a) { (table_detail::describe_argument(a, book, shape), ...); }, arguments.items);
      shape.result = table_detail::result_shape<Answer>(book);
      return shape;
    };
    entries_.emplace(std::move(name),
                     CommandEntry{run_on, std::is_same_v<Answer, Result<Bytes>>, longest, std::move(run), describe});
  }

  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandEntry, std::less<>> entries_;
};

}  // namespace tessaly
