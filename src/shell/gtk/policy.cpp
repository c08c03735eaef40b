/*
 * Holds the shell's rules for what the web view may load or hand out. These cover the content
 * security policies for the app and the carry page, the carry page and own-origin tests, which
 * clicked links go to the desktop, and the parsing of dropped file lists. The app policy may gain
 * one local test origin, read once from the environment. Both policies are built once and kept for
 * the life of the process.
 */
#include "shell/gtk/policy.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "core/glib_ptr.h"
#include "core/text.h"

namespace tessaly {

std::string content_security_policy_with(const std::optional<std::string>& test_cloud) {
  // The command channel is a script message handler, which the policy does
  // not govern, so connect-src names no extra source for it.
  std::string policy =
      "default-src 'self'; "
      "script-src 'self' 'wasm-unsafe-eval'; "
      "style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; "
      "worker-src 'self' blob:; "
      "connect-src 'self' "
      "https://openrouter.ai "
      "http://localhost:11434 http://127.0.0.1:11434 "
      "https://huggingface.co https://*.huggingface.co https://*.hf.co "
      "https://identitytoolkit.googleapis.com https://securetoken.googleapis.com "
      "https://firestore.googleapis.com https://firebasestorage.googleapis.com";
  // connect-src is the last directive, so appending the test origin extends its source list.
  if (test_cloud) policy += " " + *test_cloud;
  return policy;
}

const std::string& content_security_policy() {
  // Built on first use, so later changes to the environment are not seen.
  static const std::string policy = content_security_policy_with(test_cloud_from_environment());
  return policy;
}

const std::string& carry_content_security_policy() {
  static const std::string policy =
      "default-src 'none'; script-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

bool is_carry_file(std::string_view asset_path) {
  return std::find(std::begin(kCarryFiles), std::end(kCarryFiles), asset_path) != std::end(kCarryFiles);
}

bool is_carry_page(std::string_view uri) {
  if (!uri.starts_with(kCarryPage)) return false;
  // A fragment is allowed, but a query or longer path is not: kCarryPage + "#x" matches, while
  // kCarryPage + "?x" does not.
  return uri.size() == kCarryPage.size() || uri[kCarryPage.size()] == '#';
}

std::optional<std::string> test_cloud_origin(std::string_view value) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:"}) {
    if (!value.starts_with(host)) continue;
    auto port = value.substr(host.size());
    if (port.empty() || port.size() > 5 || port[0] == '0') return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    // With at most five digits, stoul cannot overflow.
    if (std::stoul(std::string(port)) > 65535) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

const std::optional<std::string>& test_cloud_from_environment() {
  static const std::optional<std::string> origin = [] {
    const char* value = std::getenv(kTestCloudVariable);
    return value ? test_cloud_origin(value) : std::nullopt;
  }();
  return origin;
}

bool is_in_origin(std::string_view uri, std::string_view origin) {
  if (uri.size() < origin.size()) return false;
  if (text::ascii_lower(uri.substr(0, origin.size())) != text::ascii_lower(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool is_openable_link(std::string_view uri) {
  auto colon = uri.find(':');
  // An address with no colon, or one that starts with a colon, has no scheme.
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme = text::ascii_lower(uri.substr(0, colon));
  if (!std::all_of(scheme.begin(), scheme.end(),
                   [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return false;
  // Control characters have no place in an address and could split it when
  // another program parses it.
  if (std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) return false;
  auto rest = uri.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto" || scheme == "tel") return !rest.empty();
  return false;
}

bool hand_to_system(const LinkClick& click) {
  // A link goes out only from a user gesture, without Alt, Super or Meta, with button 1 or no
  // button, and only when it asks for a new window or Control or Shift is held. A plain click on
  // an outside link is therefore only ignored.
  if (!click.user_gesture || click.other_modifier) return false;
  if (click.button != 1 && click.button != 0) return false;
  if (!click.new_window && !click.control_or_shift) return false;
  return is_openable_link(click.uri);
}

std::vector<std::string> dropped_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  size_t start = 0;
  // Lines are split on LF, and trailing CR and spaces are trimmed, so both LF and CRLF lists work.
  // Text after the last newline is still read when it is not empty.
  while (start < uri_list.size()) {
    size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string line(uri_list.substr(start, end - start));
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Blank lines and comment lines starting with # carry no path.
    if (line.empty() || line[0] == '#') continue;
    // Only file: addresses of this machine name a path; the decoder refuses
    // other schemes and malformed escapes, and another host is refused here.
    GChars host;
    GChars path(g_filename_from_uri(line.c_str(), out(host), nullptr));
    if (path && (!host || std::string_view(host.get()) == "localhost")) paths.emplace_back(path.get());
  }
  return paths;
}

}  // namespace tessaly
