#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/autostart.h"
#include "shell/gtk/policy.h"

namespace tessaly {
namespace {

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

TEST(ContentSecurityPolicy, DirectivesInOrderWithTheirSources) {
  auto directives = split(content_security_policy(), ';');
  std::vector<std::string> expected = {
      "default-src 'self'",
      "script-src 'self' 'wasm-unsafe-eval'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' data: blob:",
      "worker-src 'self' blob:",
  };
  ASSERT_EQ(directives.size(), 6u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(directives[i], expected[i]);
  auto connect = split(directives[5], ' ');
  std::vector<std::string> sources = {
      "connect-src", "'self'", "https://openrouter.ai", "http://localhost:11434", "http://127.0.0.1:11434",
      "https://huggingface.co", "https://*.huggingface.co", "https://*.hf.co",
      "https://identitytoolkit.googleapis.com", "https://securetoken.googleapis.com",
      "https://firestore.googleapis.com", "https://firebasestorage.googleapis.com",
  };
  EXPECT_EQ(connect, sources);
  // No evaluation of strings, no inline scripts and no plain http but the
  // local model server.
  const auto& text = content_security_policy();
  EXPECT_EQ(text.find("'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(directives[1].find("'unsafe-inline'"), std::string::npos);
  for (const auto& s : connect)
    if (s.starts_with("http:")) EXPECT_TRUE(s.ends_with(":11434")) << s;
}

TEST(Origins, OnlyTheSameSchemeHostAndPortCount) {
  struct Case {
    const char* uri;
    bool inside;
  } cases[] = {
      {"tessaly://localhost", true},           {"tessaly://localhost/", true},
      {"tessaly://localhost/index.html", true}, {"TESSALY://LOCALHOST/x", true},
      {"tessaly://localhost?x", true},         {"tessaly://localhost.evil/", false},
      {"tessaly://localhost:8080/", false},    {"tessaly://other/", false},
      {"http://localhost/", false},            {"tessaly:", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in_origin(c.uri, kAppOrigin), c.inside) << c.uri;
  EXPECT_TRUE(is_in_origin("http://localhost:1420/", kDevOrigin));
  EXPECT_FALSE(is_in_origin("http://localhost:14200/", kDevOrigin));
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
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.uri), c.opens) << c.uri;
}

TEST(Autostart, ExecQuotesThePathSoNoPartOfItIsReadAsCode) {
  auto entry = autostart_entry("/opt/my apps/te$s\"ly%1");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/opt/my apps/te\\\\$s\\\\\"ly%%1\"\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace tessaly
