#pragma once
// What the page may load and where it may go: the content-security policy
// sent with every served file, the application's own origin, and which
// addresses leave the window for the system's default handler.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The custom scheme that serves the embedded front end, and its origin. A
// local model server started with its default settings answers pages whose
// origin is app://… and refuses those of other private schemes (403), so the
// page lives under app://localhost and reaches it with nothing set by the person.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";
inline constexpr std::string_view kAppStartPage = "app://localhost/index.html";
// The scheme and origin earlier builds served the page under. The web view
// keeps the page's storage per origin, so the window's settings of those
// builds lie under it. It serves one page, kCarryPage, with its one script
// (kCarryFiles): asked by the page under kAppOrigin, it hands that page its
// storage and clears it. It serves nothing else, and no command reaches the
// library from it.
inline constexpr std::string_view kOldScheme = "tessaly";
inline constexpr std::string_view kOldOrigin = "tessaly://localhost";
inline constexpr std::string_view kCarryPage = "tessaly://localhost/carry.html";
inline constexpr std::string_view kCarryFiles[] = {"/carry.html", "/assets/carry.js"};
// The front end's development server, used only by debug builds.
inline constexpr std::string_view kDevOrigin = "http://localhost:1420";

// The policy every served file carries: content_security_policy_with() for
// the test cloud of the environment, if any.
const std::string& content_security_policy();

// The policy, with test_cloud (an origin test_cloud_origin() accepted) as
// one more source the page may connect to.
std::string content_security_policy_with(const std::optional<std::string>& test_cloud);

// The policy of the carry page's files: its own script and nothing else (no
// connection, style, image, frame or form), and no page may frame it.
const std::string& carry_content_security_policy();

// True when a file the embedded front end holds (its path, as
// find_asset() gives it) is one of the carry page's, which only kOldOrigin serves.
bool is_carry_file(std::string_view asset_path);

// True when uri is the carry page, with or without a fragment; a query, another
// path or another host is not.
bool is_carry_page(std::string_view uri);

// A test setting: the window's end-to-end tests point the page at a stand-in
// cloud on this computer by this variable, since the vendor's own services
// cannot be run there. Nothing changes without it.
inline constexpr const char* kTestCloudVariable = "TESSALY_TEST_CLOUD";

// value as a test cloud's origin when it is exactly "http://127.0.0.1:PORT"
// or "http://localhost:PORT" (PORT 1 to 65535, no leading zero); anything
// else (another host, https, a path, user info) is nullopt, so the setting
// can never let the page reach beyond this computer.
std::optional<std::string> test_cloud_origin(std::string_view value);

// The test cloud named by kTestCloudVariable at the first call, if accepted.
const std::optional<std::string>& test_cloud_from_environment();

// True when uri lies in origin (scheme, host and port equal; the path may be
// anything). "app://localhost.evil/" is not in "app://localhost".
bool is_in_origin(std::string_view uri, std::string_view origin);

// The addresses the page may hand to the system: http, https, mailto and tel.
// Everything else (file:, javascript:, custom schemes of other programs) is
// refused, since the default handler of some would run code.
bool is_openable_link(std::string_view uri);

// A link the user followed in the page, as the web view reports it.
struct LinkClick {
  std::string_view uri;
  bool new_window = false;  // the link targets another window
  bool user_gesture = false;
  unsigned button = 1;  // 1 the primary button; 0 no pointer (the keyboard)
  bool control_or_shift = false;
  bool other_modifier = false;  // Alt, Super or Meta
};

// True when the click goes to the system's default handler instead of the
// window: a primary click on an openable address that targets another
// window, or is made with Control or Shift held. Other buttons and the other
// modifiers are left to the page.
bool hand_to_system(const LinkClick& click);

// The local files of a drop on the window, as paths, from its URI list
// (text/uri-list: one URI a line, "#" lines are comments). Addresses that
// are not local files are left out.
std::vector<std::string> dropped_paths(std::string_view uri_list);

}  // namespace tessaly
