#pragma once
// JSON text that came from outside, parsed without letting its nesting decide
// how deep anything recurses. The parser itself keeps its own stack, but
// copying, printing or comparing a value recurses once per level, so a line
// of a few hundred kilobytes of brackets would end the process wherever the
// tree went next. Deeper nesting is refused while parsing, before the deep
// part is built.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace tessaly {

struct JsonTextError {
  enum class Kind { syntax, too_deep };
  Kind kind;
  // The reader's description without its exception prefix ("parse error at
  // line 1, column 3: ..."), or "it nests deeper than {} levels".
  std::string what;
};

// One JSON text (white space around it allowed) whose arrays and objects nest
// at most max_depth levels. A number too large for a double (1e400) is a
// syntax error like any other.
Expected<nlohmann::json, JsonTextError> parse_json_text(std::string_view text, int max_depth);

// The nesting depth up to which outside JSON is taken in this program.
inline constexpr int kMaxOutsideJsonDepth = 128;

}  // namespace tessaly
