#pragma once
// One JSON string writer for every answer written as text directly rather
// than through a JSON tree (document lists, cloud records, edit outcomes):
// only '"', '\\', the five short escapes and lower-case \u00xx for the other
// control characters are escaped; '/' and non-ASCII characters are written as
// they are. Text that is not valid UTF-8 is written with U+FFFD in place of
// the bad bytes rather than failing the answer.
#include <string>
#include <string_view>

namespace tessaly {

void append_json_string(std::string& out, std::string_view text);

}  // namespace tessaly
