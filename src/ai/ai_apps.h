#pragma once
// The registry of AI applications: one row per application that said hello
// to the bridge or was given a level, with its access level and use.
//
// Access levels, as tessaly-mcp applies them:
//   "off"     no tool
//   "facts"   the library overview, its facts and contact details masked
//   "search"  the overview, search and page text
// A row made by hello gets "facts". Only set_ai_app_level checks the text;
// the bridge reports whatever is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

struct AiApp {
  std::string name;
  std::string level;
  std::string first_seen;
  std::optional<std::string> last_used;
  std::int64_t calls = 0;
};

template <>
struct RecordFields<AiApp> {
  static constexpr std::string_view name = "AiApp";
  static constexpr auto fields =
      std::tuple(field("name", &AiApp::name), field("level", &AiApp::level), field("firstSeen", &AiApp::first_seen),
                 field("lastUsed", &AiApp::last_used), field("calls", &AiApp::calls));
};

bool is_access_level(std::string_view level);

// Most recently used first; one never used sorts by when it was first seen.
Result<std::vector<AiApp>> list_ai_apps(Store& store);

// "Unknown access level: {}" for a level other than off, facts and search;
// else the application's level, its row made when it has none.
Status set_ai_app_level(Store& store, std::string_view name, std::string_view level);

// Forgets the application; a later hello registers it anew.
Status remove_ai_app(Store& store, std::string_view name);

}  // namespace tessaly
