#pragma once
// The images made by tests/readers/data/make_fixtures.sh.
#include <filesystem>
#include <string>

#include "core/bytes.h"
#include "support/temp_dir.h"

namespace tessaly::testing {

inline std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "data" / name;
}

// Named apart from the workbook tests' fixture(), which reads another folder.
inline Bytes image_fixture(const std::string& name) { return to_bytes(read_text(fixture_path(name))); }

// The two lines every text fixture shows.
inline constexpr const char* kFixtureText = "Invoice 4711 paid on 12 March\nRecibo pagado el miércoles";

}  // namespace tessaly::testing
