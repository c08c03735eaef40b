#pragma once
// The one profile of the person, a JSON text the front end builds and this
// side only checks for being JSON, and the facts the user chose where the
// documents disagree (pairs of texts, tied to nothing).
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/store.h"

namespace tessaly {

// [profile text exactly as saved, built_at]; none before the first save.
Result<std::optional<std::array<std::string, 2>>> get_profile(Store& store);

// Stores json unchanged (white space kept) when it is exactly one JSON value,
// with JSON white space around it allowed; else "Not a profile: {fault at
// line and column}" and the stored profile stays.
Status save_profile(Store& store, std::string_view json);

// The parser's description of why text is not one JSON value, naming the
// line and column of the fault; none when it is one.
std::optional<std::string> json_fault(std::string_view text);

// [key, factId] pairs in the database's order.
Result<std::vector<std::array<std::string, 2>>> profile_choices(Store& store);

// One choice per key; a later choice replaces the earlier one.
Status choose_profile_value(Store& store, std::string_view key, std::string_view fact_id);

}  // namespace tessaly
