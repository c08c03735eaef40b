#pragma once
// The pages and replies of the sign-in page server (sign_in_server.h).
#include <string>
#include <string_view>

#include "core/json_record.h"

namespace tessaly {

// The cloud vendor's web configuration, passed into the sign-in page only.
struct WebConfig {
  std::string api_key;
  std::string auth_domain;
  std::string project_id;
  std::string app_id;
};

template <>
struct RecordFields<WebConfig> {
  static constexpr std::string_view name = "WebConfig";
  static constexpr auto fields =
      std::tuple(field("apiKey", &WebConfig::api_key), field("authDomain", &WebConfig::auth_domain),
                 field("projectId", &WebConfig::project_id), field("appId", &WebConfig::app_id));
};

// Shown when the browser comes back from a sign-in link.
const std::string& signed_in_page();

// The page that signs in with Google in a popup and posts the Google ID
// token to token_path. It says the person is signed in only when the server
// took the token; any other reply's text (a sign-in that has ended, say) is
// shown as why it could not sign in. The configuration is written into its script as a
// JSON object with every "<" as \u003c, so no value can end the script.
std::string google_sign_in_page(const WebConfig& config, std::string_view token_path);

// An HTTP/1.1 reply: status line, then Content-Type (type with
// "; charset=utf-8"), Content-Length, Cache-Control: no-store,
// Referrer-Policy: no-referrer and Connection: close, then the body.
std::string http_reply(std::string_view status, std::string_view type, std::string_view body);

}  // namespace tessaly
