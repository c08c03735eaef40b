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
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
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

Expected<ParsedCall, CallError> parse_call(std::string_view text);

// What a shell answers for a name that no command has.
std::string command_not_found_text(std::string_view name);

}  // namespace tessaly
