#pragma once
// Reading one call of the front end, the same way in every shell. A call is
// JSON text:
//
//   {"id": <any>, "cmd": "<name>", "args": <any, default {}>,
//    "raw": "<base64: the body is these bytes>", "headers": {"<name>": "<text>"}}
//
// "raw" wins over "args"; header names are lower-cased; base64 is strict
// (RFC 4648 with padding: a stray character is refused, never skipped).
// The id is the caller's own and comes back with the answer unchanged.
//
// Parsing a text into a JSON tree costs tens of nanoseconds a byte, so one
// text of a hundred megabytes would hold the main thread for seconds before
// any bound could refuse it. So the call's text is first skimmed, at the
// speed of a byte search, for string literals inside "args" longer than
// kLongLiteralBytes. When the named command bounds every text it takes
// (CommandEntry::longest_text), each such literal past the command's longest
// text is cut to one character more than that before the text is parsed:
// still past every bound the command has, so the call is refused by the
// bound of the value it was given for, with that bound's sentence. A literal
// the command does not read stays ignored. Nothing outside "args" is cut.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "core/json_bounds.h"
#include "core/result.h"

namespace tessaly {

struct ParsedCall {
  nlohmann::json id = nullptr;
  Call call;
};

struct CallError {
  nlohmann::json id = nullptr;  // null when the text gave none
  std::string text;
};

// Nesting deeper than this is refused before it can exhaust the stack.
inline constexpr int kMaxCallDepth = 128;

// String literals up to this many bytes are parsed as they are.
inline constexpr std::size_t kLongLiteralBytes = 64 * 1024;

// The most characters of any text the named command takes; kNoBound for a
// name no command has or a command that takes a text of any length.
using LongestText = std::size_t (*)(std::string_view command);

Expected<ParsedCall, CallError> parse_call(std::string_view text, LongestText longest_text_of);

// The same, with the bounds of the application's own commands.
Expected<ParsedCall, CallError> parse_call(std::string_view text);

// What a shell answers for a name that no command has.
std::string command_not_found_text(std::string_view name);

}  // namespace tessaly
