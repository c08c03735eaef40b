#pragma once
// The bridge's request line read into what it asks, before any database work:
// kept apart from the answering so that it can be checked on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai/bridge_limits.h"

namespace tessaly {

inline constexpr std::string_view kUnknownRequestText = "Unknown request.";
inline constexpr std::string_view kAppNameTooLongText = "The AI app's name is longer than 200 characters.";
static_assert(kMaxAiAppNameChars == 200, "the refusal names the bound");

// A request is a flat object; deeper nesting is refused while parsing.
inline constexpr int kMaxBridgeRequestDepth = 128;

// The request line parsed as one JSON text (JSON white space around it
// allowed); anything unreadable, nested deeper than kMaxBridgeRequestDepth
// or starting with a byte-order mark is null, which is an unknown request.
nlohmann::json parse_bridge_request(std::string_view line);

namespace bridge {
struct Unknown {};
struct Hello {
  std::string name;
};
struct Search {
  std::string query;
};
struct Page {
  std::string document_id;
  std::int64_t page = 0;
};
struct Snapshot {};
}  // namespace bridge

using BridgeRequest = std::variant<bridge::Unknown, bridge::Hello, bridge::Search, bridge::Page, bridge::Snapshot>;

// What a parsed request asks, with the defaults for members that are missing
// or of another type.
BridgeRequest read_bridge_request(const nlohmann::json& request);

// Compact JSON followed by one line feed.
std::string bridge_reply_line(const nlohmann::json& reply);

}  // namespace tessaly
