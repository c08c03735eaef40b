#pragma once
// Numbers as XML parts write them in attributes and elements: decimal
// digits, or a double as XML Schema writes one, with white space around
// (space, tab, line end) allowed. Nothing else is accepted: no sign on a
// whole number, no thousands separator, no decimal comma.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaly {

std::string_view xml_trimmed(std::string_view text);

// At most 19 digits, so the value fits.
std::optional<std::uint64_t> whole_number(std::string_view text);

std::optional<double> real_number(std::string_view text);

}  // namespace tessaly
