#pragma once
// The application's identifier, the one name it goes by on the desktop: the
// Secret Service items, the data folder, the GTK application, the autostart
// entry and the runtime folder are all named for it. The previous edition's
// identifier names what is moved over from it at first start.
#include <string_view>

namespace tessaly {

inline constexpr std::string_view kAppId = "com.tessaly.app";
inline constexpr std::string_view kPreviousAppId = "com.quorrel.app";

}  // namespace tessaly
