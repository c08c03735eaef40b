#include "core/json_text.h"

#include <fmt/format.h>

namespace tessaly {

namespace {

struct TooDeep {};

}  // namespace

Expected<nlohmann::json, JsonTextError> parse_json_text(std::string_view text, int max_depth) {
  try {
    // The callback sees each array and object start with the number of
    // levels around it, before the new level is added; throwing there drops
    // the shallow part built so far.
    using Event = nlohmann::json::parse_event_t;
    return nlohmann::json::parse(text, [max_depth](int depth, Event event, nlohmann::json&) {
      if ((event == Event::array_start || event == Event::object_start) && depth >= max_depth) throw TooDeep{};
      return true;
    });
  } catch (const nlohmann::json::exception& e) {
    std::string why = e.what();
    if (why.starts_with("[json.exception.")) {
      if (auto end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
    }
    return std::unexpected(JsonTextError{JsonTextError::Kind::syntax, std::move(why)});
  } catch (const TooDeep&) {
    return std::unexpected(
        JsonTextError{JsonTextError::Kind::too_deep, fmt::format("it nests deeper than {} levels", max_depth)});
  }
}

}  // namespace tessaly
