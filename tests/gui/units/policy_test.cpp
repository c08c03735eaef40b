/*
 * Tests the shell's policy helpers without a window. They cover the bridge script injected into
 * the page and the settings it is called with, and the content security policy with its optional
 * loopback test cloud origin. They also cover origin and carry-page checks, which links and clicks
 * are handed to the system, the autostart desktop entry, and the paths taken from a dropped URI
 * list. Two helpers read outputs back the way a consumer would: bridge_settings pulls the JSON
 * argument from the end of the script, and launched_command parses a desktop entry with GLib as a
 * session would run it.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/gtk/autostart.h"
#include "shell/gtk/bridge.h"
#include "shell/gtk/policy.h"

namespace tessaly {
namespace {

// Drops leading spaces of each part and leaves out empty parts; the loop runs while start <= size
// so the last part is still seen. Example: "a; b;" split on ';' gives {"a", "b"}, because the
// final step takes the empty part after the last separator and skips it.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return out;
}

// The values the injected script is called with: the JSON after its body.
nlohmann::json bridge_settings(const std::string& script) {
  // Taking the last "})(" and the last ");" finds the settings even if the body holds those
  // sequences earlier; the 3 skips "})(" itself. Parsing with exceptions off returns a discarded
  // value on bad JSON instead of throwing.
  const auto start = script.rfind("})(");
  const auto end = script.rfind(");");
  if (start == std::string::npos || end == std::string::npos || end < start) return nullptr;
  return nlohmann::json::parse(script.substr(start + 3, end - start - 3), nullptr, false);
}

TEST(Bridge, TheInjectedScriptIsThePagesHalfGivenThisRunsValues) {
  const std::string script = bridge_script("0123abcd");
  // The embedded page's half, whole: it ends by installing the channel.
  EXPECT_TRUE(script.starts_with("(function (tessalySettings) {"));
  EXPECT_NE(script.find("installBridge(window, tessalySettings);"), std::string::npos);
  // The whole settings object is compared, so an extra or missing field fails as surely as a wrong
  // key.
  EXPECT_EQ(bridge_settings(script), nlohmann::json::parse(R"({"key": "0123abcd", "rawReplies": "app://localhost/raw/",
                                                               "rawRequests": "app://localhost/raw-in/"})"));
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithTheirSources) {
  auto directives = split(content_security_policy(), ';');
  std::vector<std::string> expected = {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "worker-src 'self' blob:",
  };
  // Six directives: the five fixed ones compared in order, then connect-src, whose sources are
  // split on spaces and compared as a list, so their order is fixed too.
  ASSERT_EQ(directives.size(), 6u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(directives[i], expected[i]);
  auto connect = split(directives[5], ' ');
  std::vector<std::string> sources = {
      "connect-src",
      "'self'",
      "https://openrouter.ai",
      "http://localhost:11434",
      "http://127.0.0.1:11434",
      "https://huggingface.co",
      "https://*.huggingface.co",
      "https://*.hf.co",
      "https://identitytoolkit.googleapis.com",
      "https://securetoken.googleapis.com",
      "https://firestore.googleapis.com",
      "https://firebasestorage.googleapis.com",
  };
  EXPECT_EQ(connect, sources);
  // No evaluation of strings, no inline scripts and no plain http but the
  // local model server.
  const auto& text = content_security_policy();
  // 'unsafe-eval' is searched across the whole policy, but 'unsafe-inline' only in script-src,
  // because style-src is expected to carry it.
  EXPECT_EQ(text.find("'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(directives[1].find("'unsafe-inline'"), std::string::npos);
  // Any plain-http source must end in port 11434; https sources are not checked here.
  for (const auto& s : connect)
    if (s.starts_with("http:")) {
      EXPECT_TRUE(s.ends_with(":11434")) << s;
    }
}

// The test cloud setting names one origin on this computer or nothing: no
// value can open the page to another host.
TEST(ContentSecurityPolicy, TestCloudOnlyOnLoopback) {
  struct Case {
    const char* value;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:8123", true},
      {"http://localhost:1", true},
      {"http://127.0.0.1:65535", true},
      {"http://127.0.0.1:65536", false},
      {"http://127.0.0.1:0", false},
      {"http://127.0.0.1:08123", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:8123/", false},
      {"http://127.0.0.1:8123 https://evil.example", false},
      {"http://127.0.0.1:8123;", false},
      {"http://127.0.0.1.evil.example:8123", false},
      {"http://user@127.0.0.1:8123", false},
      {"https://127.0.0.1:8123", false},
      {"http://[::1]:8123", false},
      {"HTTP://127.0.0.1:8123", false},
      {"http://example.com:8123", false},
      {"*", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto origin = test_cloud_origin(c.value);
    EXPECT_EQ(origin.has_value(), c.accepted) << c.value;
    if (origin) {
      EXPECT_EQ(*origin, c.value);
    }
  }

  // Honoured: exactly that origin joins connect-src, and the page is told of it.
  auto with = content_security_policy_with(test_cloud_origin("http://127.0.0.1:8123"));
  EXPECT_EQ(with, content_security_policy_with(std::nullopt) + " http://127.0.0.1:8123");
  EXPECT_EQ(bridge_settings(bridge_script("k", std::string("http://127.0.0.1:8123"))).value("testCloud", ""),
            "http://127.0.0.1:8123");
  // Without a test cloud the key is absent from the settings, not present and empty.
  EXPECT_FALSE(bridge_settings(bridge_script("k")).contains("testCloud"));
  // Without the setting, nothing changes.
  EXPECT_EQ(content_security_policy(), content_security_policy_with(std::nullopt));
}

TEST(Origins, OnlyTheSameSchemeHostAndPortCount) {
  struct Case {
    const char* uri;
    bool inside;
  } cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/index.html", true},
      {"APP://LOCALHOST/x", true},
      {"app://localhost?x", true},
      {"app://localhost.evil/", false},
      {"app://localhost:8080/", false},
      {"app://other/", false},
      {"tessaly://localhost/", false},
      {"http://localhost/", false},
      {"app:", false},
      {"", false},
  };
  // Scheme and host compare without regard to case and a query may follow the host directly, but
  // an explicit port, a longer host or another scheme is outside.
  for (const auto& c : cases) EXPECT_EQ(is_in_origin(c.uri, kAppOrigin), c.inside) << c.uri;
  // The dev origin includes its port, so 14200 must not pass as an extension of 1420.
  EXPECT_TRUE(is_in_origin("http://localhost:1420/", kDevOrigin));
  EXPECT_FALSE(is_in_origin("http://localhost:14200/", kDevOrigin));
}

TEST(Origins, TheOldOriginShowsOnlyItsCarryPage) {
  struct Case {
    const char* uri;
    bool carry_page;
  } cases[] = {
      {"tessaly://localhost/carry.html", true},
      {"tessaly://localhost/carry.html#hand-over", true},
      {"tessaly://localhost/carry.html?x=1", false},
      {"tessaly://localhost/carry.htmlx", false},
      {"tessaly://localhost/index.html", false},
      {"tessaly://localhost/", false},
      {"tessaly://localhost.evil/carry.html", false},
      {"app://localhost/carry.html", false},
      {"", false},
  };
  // A fragment is allowed on the carry page but a query is not, and the path must match exactly.
  for (const auto& c : cases) EXPECT_EQ(is_carry_page(c.uri), c.carry_page) << c.uri;
  // Its files are served under the old origin only; everything else only under the app's.
  EXPECT_TRUE(is_carry_file("/carry.html"));
  EXPECT_TRUE(is_carry_file("/assets/carry.js"));
  EXPECT_FALSE(is_carry_file("/index.html"));
  EXPECT_FALSE(is_carry_file("/assets/index.js"));
  // The carry page runs its own script, fetches nothing and cannot be framed.
  const auto& policy = carry_content_security_policy();
  for (const char* directive : {"default-src 'none'", "script-src 'self'", "frame-ancestors 'none'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive;
  // connect-src must be absent so that fetches fall back to default-src 'none'.
  EXPECT_EQ(policy.find("connect-src"), std::string::npos);
}

TEST(Links, OnlyWebMailAndPhoneAddressesLeaveForTheSystem) {
  struct Case {
    const char* uri;
    bool opens;
  } cases[] = {
      {"https://example.org/page", true},
      {"HTTP://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+4912345", true},
      {"https:", false},
      {"https:example.org", false},
      {"mailto:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tessaly://localhost/index.html", false},
      {"smb://server/share", false},
      {"ftp://example.org", false},
      {"/usr/bin/xterm", false},
      {"https://example.org/\nx", false},
      {":nothing", false},
      {"", false},
  };
  // A link opens only with http, https, mailto or tel, in any case, and something after the colon;
  // https also needs "//", and a control character such as a newline anywhere refuses the link.
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.uri), c.opens) << c.uri;
}

TEST(Links, OnlyPrimaryClicksToOtherWindowsOrWithControlOrShiftLeaveTheWindow) {
  const char* web = "https://example.org/";
  struct Case {
    LinkClick click;
    bool hands_over;
  } cases[] = {
      {{.uri = web, .new_window = true, .user_gesture = true}, true},
      {{.uri = "mailto:a@b.c", .new_window = true, .user_gesture = true, .button = 0}, true},
      {{.uri = web, .user_gesture = true, .control_or_shift = true}, true},
      // A plain click in the window stays in the window (and is refused there).
      {{.uri = web, .user_gesture = true}, false},
      // Other buttons and modifiers are the page's.
      {{.uri = web, .new_window = true, .user_gesture = true, .button = 2}, false},
      {{.uri = web, .new_window = true, .user_gesture = true, .other_modifier = true}, false},
      {{.uri = web, .user_gesture = true, .control_or_shift = true, .other_modifier = true}, false},
      // A script that opens a window without the user is never handed on.
      {{.uri = web, .new_window = true, .user_gesture = false}, false},
      {{.uri = "file:///etc/passwd", .new_window = true, .user_gesture = true}, false},
      {{.uri = "tessaly://localhost/index.html", .new_window = true, .user_gesture = true}, false},
  };
  // Hand-over needs a user gesture and an openable link, with no other modifier and no button
  // other than 0. It also needs either a new window or Control or Shift.
  for (const auto& c : cases)
    EXPECT_EQ(hand_to_system(c.click), c.hands_over)
        << c.click.uri << " new_window=" << c.click.new_window << " button=" << c.click.button;
}

// What a desktop session does with the entry: read the key file, turn "%%"
// back into "%", split the command line.
std::vector<std::string> launched_command(const std::string& entry) {
  // Any load or parse failure leaves argv empty, which then fails the caller's comparison. The
  // Hidden check catches a path whose newline would have begun a new key line in the entry.
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> argv;
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    EXPECT_FALSE(g_key_file_has_key(file, "Desktop Entry", "Hidden", nullptr));
    char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string line = exec ? exec : "";
    g_free(exec);
    // Erasing one character at each "%%" and stepping past the kept "%" turns "%%%%" into "%%",
    // not "%".
    for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
    char** parts = nullptr;
    if (g_shell_parse_argv(line.c_str(), nullptr, &parts, nullptr))
      for (char** p = parts; *p; ++p) argv.emplace_back(*p);
    g_strfreev(parts);
  }
  g_key_file_free(file);
  return argv;
}

TEST(Autostart, ExecNamesExactlyTheExecutableWhateverItsPathHoldsAndNothingIsReadAsCode) {
  // The entry must quote the path so that spaces, quotes, a dollar, backticks, backslashes, a
  // newline, a tab and field codes such as %u all come back as one argument equal to the path.
  auto entry = autostart_entry("/opt/tessaly/tessaly");
  EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  for (const char* path : {"/opt/tessaly/tessaly", "/opt/my apps/te$s\"ly%1", "/home/a`id`/x\\y",
                           "/opt/a\nHidden=true/tessaly", "/opt/tab\there/%u %f"}) {
    std::vector<std::string> expected{path};
    EXPECT_EQ(launched_command(autostart_entry(path)), expected) << autostart_entry(path);
  }
}

TEST(FileDrop, LocalFilesOfAUriListBecomePathsAndEverythingElseIsLeftOut) {
  std::string list =
      "# dropped from a file manager\r\n"
      "file:///home/ada/scan%20one.pdf\r\n"
      "file:///home/ada/gr%C3%BC%C3%9Fe.txt\n"
      "https://example.org/a.pdf\n"
      "file://otherhost/share/b.pdf\n"
      "file:///bad%zzescape\n"
      "\n"
      "file:///tmp/last";
  std::vector<std::string> expected{"/home/ada/scan one.pdf", "/home/ada/grüße.txt", "/tmp/last"};
  // Only file URIs with an empty host become paths, with escapes decoded to UTF-8. Comments, blank
  // lines, other schemes, a named host and a malformed escape are dropped. Both \r\n and \n end a
  // line, and the last line needs no newline.
  EXPECT_EQ(dropped_paths(list), expected);
  EXPECT_TRUE(dropped_paths("").empty());
}

}  // namespace
}  // namespace tessaly
