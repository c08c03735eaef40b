#pragma once
// Randomness from the system's entropy source. A failing source ends the
// process: nothing may be sealed or keyed without fresh random bytes.
#include <cstdint>
#include <span>
#include <string>

namespace tessaly {

void fill_random(std::span<std::uint8_t> out);

// A random version-4 UUID in its usual lower-case text form.
std::string new_uuid();

}  // namespace tessaly
