/*
 * Turns both kinds of JSON value into the same compact text through the library's dump.
 */
#include "core/json_encode.h"

namespace tessaly {

std::string json_text(const ordered_json& value) {
  // Indent -1 writes everything on one line, and false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessaly
