/*
 * Builds the HTML pages and the raw HTTP reply text that the sign-in server sends. Each page is
 * put together from fixed fragments: the shared head and style, one of two main sections, an
 * optional module script, and the closing tags. In the sign-in page's script, the web
 * configuration and the token path go in as JSON literals through fmt named arguments, with every
 * "<" escaped. Doubled braces in that script template are literal braces for fmt. The signed-in
 * page is built once and kept in a function-local static.
 */
#include "cloud/sign_in/sign_in_page.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace tessaly {
namespace {

// Shared by both pages; it ends with body still open, and kPageEnd closes it.
constexpr std::string_view kPageTop = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>Tessaly</title>
<style>
body{margin:0;min-height:100vh;display:grid;place-items:center;background:#f4f3f8;color:#0b0b0f;font:15px/1.5 -apple-system,system-ui,sans-serif}
main{max-width:420px;padding:32px;text-align:center}
h1{font-weight:300;font-size:28px;margin:0 0 8px}
p{color:#5e5c6b;margin:0 0 20px}
button{font:inherit;font-weight:600;border:none;border-radius:10px;padding:11px 20px;background:#18181b;color:#fff;cursor:pointer}
@media (prefers-color-scheme:dark){body{background:#0b0b0f;color:#f5f5f7}p{color:#a1a1aa}button{background:#f5f5f7;color:#0b0b0f}}
</style>
</head>
<body>
)";

constexpr std::string_view kSignedInMain = R"(<main>
<h1>You're signed in</h1>
<p>Go back to Tessaly on your Mac to finish. You can close this tab.</p>
</main>
)";

// The ids "note" and "go" are looked up by the sign-in script, so renaming them breaks the button
// and its messages.
constexpr std::string_view kSignInMain = R"(<main>
<h1>Connect your Mac</h1>
<p id="note">Sign in with Google to connect Tessaly on this Mac to your cloud library.</p>
<button id="go">Continue with Google</button>
</main>
)";

// Version 12.19.0 of the vendor's web SDK, its app and auth modules from the
// vendor's own content host. {config} and {token_path} are filled in.
constexpr std::string_view kSignInScript = R"(<script type="module">
import {{ initializeApp }} from "https://www.gstatic.com/firebasejs/12.19.0/firebase-app.js";
import {{ getAuth, GoogleAuthProvider, signInWithPopup }} from "https://www.gstatic.com/firebasejs/12.19.0/firebase-auth.js";
const auth = getAuth(initializeApp({config}));
const note = document.getElementById("note");
const go = document.getElementById("go");
go.addEventListener("click", async () => {{
  try {{
    const result = await signInWithPopup(auth, new GoogleAuthProvider());
    const token = GoogleAuthProvider.credentialFromResult(result)?.idToken;
    if (!token) throw new Error("Google didn't give a sign-in token.");
    const reply = await fetch({token_path}, {{ method: "POST", body: token }});
    if (!reply.ok) throw new Error(await reply.text());
    go.remove();
    document.querySelector("h1").textContent = "You're signed in";
    note.textContent = "Go back to Tessaly on your Mac to finish. You can close this tab.";
  }} catch (error) {{
    note.textContent = "Couldn't sign in: " + (error && error.message ? error.message : error);
  }}
}});
</script>
)";

// Closes the body and html elements that kPageTop opened.
constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// Yields a quoted, escaped JSON string literal with no spaces, so "a\"b" comes back as "a\\\"b" in
// quotes. Non-ASCII bytes are kept as they are, and invalid UTF-8 is replaced with U+FFFD instead
// of throwing.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string without_angle_brackets(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Built on first call; the returned reference stays valid for the life of the program.
const std::string& signed_in_page() {
  static const std::string page = fmt::format("{}{}{}", kPageTop, kSignedInMain, kPageEnd);
  return page;
}

std::string google_sign_in_page(const WebConfig& config, std::string_view token_path) {
  // The values arrive already quoted by json_string, so the template has no quotes of its own, and
  // only the outer doubled braces are literal.
  std::string object =
      fmt::format(R"({{"apiKey":{},"authDomain":{},"projectId":{},"appId":{}}})", json_string(config.api_key),
                  json_string(config.auth_domain), json_string(config.project_id), json_string(config.app_id));
  // fmt::runtime is needed because the template is a string_view checked at run time. token_path
  // becomes a quoted JavaScript string such as "/google/<nonce>/token" for fetch.
  std::string script = fmt::format(fmt::runtime(kSignInScript), fmt::arg("config", without_angle_brackets(object)),
                                   fmt::arg("token_path", without_angle_brackets(json_string(token_path))));
  return fmt::format("{}{}{}{}", kPageTop, kSignInMain, script, kPageEnd);
}

// Content-Length counts the body's bytes, so "ok" gives 2. Headers end with CRLF, and a blank line
// separates them from the body.
std::string http_reply(std::string_view status, std::string_view type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n{}",
      status, type, body.size(), body);
}

}  // namespace tessaly
