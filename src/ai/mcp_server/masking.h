#pragma once
// Masking what the "facts" level shows of a value: every letter and digit
// but the last four becomes "•" (U+2022), all of them when the value has
// fewer than eight; everything else (spaces, punctuation, symbols) stays, so
// a phone number or an address keeps its shape.
//   "DE89 3704 0044 0532 0130 00" -> "•••• •••• •••• •••• ••30 00"
//   "Rome"                        -> "••••"
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaly::mcp {

std::string mask_text(std::string_view text);

// null stays null; a text is masked; any other value is masked as its JSON
// text, so a number stored where a text was expected does not slip through.
nlohmann::json mask_value(const nlohmann::json& value);

}  // namespace tessaly::mcp
