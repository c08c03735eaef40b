#pragma once
// Results of operations that can fail with a text the user may see.
#include <expected>
#include <string>
#include <utility>

namespace tessaly {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

inline Status ok() { return {}; }

}  // namespace tessaly
