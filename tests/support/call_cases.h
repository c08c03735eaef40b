#pragma once
// Calls as the front end writes them, good and bad, with what every shell
// must make of them. The parser's own test, the headless shell's and the
// desktop bridge's all walk this one table, so the shells cannot drift apart.
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::testing {

struct CallCase {
  std::string name;
  std::string text;   // the call's JSON text
  std::string error;  // empty: accepted; else the refusal's text (a prefix for "not JSON")
};

inline std::vector<CallCase> call_cases() {
  return {
      {"plain", R"({"cmd":"probe"})", ""},
      {"args", R"({"cmd":"probe","args":{"value":[1,2]}})", ""},
      {"raw", R"({"cmd":"probe","raw":"QUJD"})", ""},
      {"raw wins over args", R"({"cmd":"probe","raw":"","args":{"value":1}})", ""},
      {"headers", R"({"cmd":"probe","headers":{"X-Tessaly-Name":"a.pdf"}})", ""},
      {"raw with a stray character", R"({"cmd":"probe","raw":"QU*JD!"})", "\"raw\" must be a base64 string."},
      {"raw cut short", R"({"cmd":"probe","raw":"QUJ"})", "\"raw\" must be a base64 string."},
      {"raw padded inside", R"({"cmd":"probe","raw":"QQ==QUJD"})", "\"raw\" must be a base64 string."},
      {"raw not a string", R"({"cmd":"probe","raw":[65]})", "\"raw\" must be a base64 string."},
      {"header not a string", R"({"cmd":"probe","headers":{"x-tessaly-id":1}})",
       "\"headers\" must be an object of strings."},
      {"headers not an object", R"({"cmd":"probe","headers":["a"]})", "\"headers\" must be an object of strings."},
      {"no cmd", R"({"args":{}})", "A call needs \"cmd\", the command name as a string."},
      {"cmd not a string", R"({"cmd":5})", "A call needs \"cmd\", the command name as a string."},
      {"not an object", R"(["probe"])", "A call must be a JSON object."},
      {"not JSON", R"({"cmd":)", "The line is not JSON: "},
      {"too deep", R"({"cmd":"probe","args":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "The line nests deeper than 128 levels."},
  };
}

}  // namespace tessaly::testing
