/*
 * McpServer answers the MCP client one input line at a time: handle_line parses the line and
 * splits batches, handle_message checks each message's JSON-RPC shape, handle_request picks the
 * method, and tools/call goes on to call_tool, which asks the application through the bridge. Two
 * pieces of state carry over between lines: initialize sets protocol_, which decides whether a
 * later array is a batch, and records client_name_, which hello sends and refusals name. Each tool
 * call first asks the application for the client's access level, then for the data, then fits the
 * rows to the tool's output schema before wrapping them as a tool result. The overview's values
 * are masked as well.
 */
#include "ai/mcp_server/mcp_server.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>

#include "ai/bridge_limits.h"
#include "ai/mcp_server/masking.h"
#include "core/json_text.h"
#include "core/rows_fit.h"

namespace tessaly::mcp {

namespace {

using json = nlohmann::json;

// Sent as serverInfo.version in the initialize result.
constexpr std::string_view kServerVersion = "1.0.0";

// The standard JSON-RPC 2.0 error codes, used as the code member of error replies.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// The tools with their input and output schemas. Row members that the
// library may leave empty are nullable.
const json& tool_list() {
  // Parsed once, on the first call, and kept for the program's life; tools/list sends this text to
  // clients, and output_properties and conform_rows fit rows by the same schemas, so a change here
  // changes both what clients are told and how answers are shaped.
  static const json tools = json::parse(R"json([
  {
    "name": "search_library",
    "title": "Search the library",
    "description": "Full-text search over the pages of the documents in the user's Tessaly library. Words of three or more letters or digits are matched as prefixes; any word may match. Answers up to 12 hits, best first, each with the document id, its title, the page number and an excerpt in which the matches stand between [[ and ]].",
    "inputSchema": {
      "type": "object",
      "properties": {"query": {"type": "string", "description": "The words to look for."}},
      "required": ["query"]
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "hits": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "documentId": {"type": "string"},
              "title": {"type": ["string", "null"]},
              "page": {"type": ["integer", "null"]},
              "snippet": {"type": ["string", "null"]}
            }
          }
        }
      },
      "required": ["hits"]
    }
  },
  {
    "name": "read_page",
    "title": "Read a page",
    "description": "The text of one page of a document in the user's Tessaly library, by the document id and page number that search_library gives.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "documentId": {"type": "string", "description": "The document's id."},
        "page": {"type": "integer", "description": "The page number, from 1."}
      },
      "required": ["documentId", "page"]
    },
    "outputSchema": {
      "type": "object",
      "properties": {
        "documentId": {"type": "string"},
        "page": {"type": "integer"},
        "text": {"type": "string"}
      },
      "required": ["documentId", "page", "text"]
    }
  },
  {
    "name": "library_overview",
    "title": "Library overview",
    "description": "What the user's Tessaly library holds: its documents (newest first, with area, type, page count and folder), the approved facts read from them, events with their dates, and the people found in them. Fact values and people's phone numbers, e-mail addresses, postal addresses and id numbers are masked: only their last four letters or digits are shown, none when they have fewer than eight. A very long value is cut, and a very large library's lists are shortened; `notice` then says what was left out.",
    "inputSchema": {"type": "object", "properties": {}},
    "outputSchema": {
      "type": "object",
      "properties": {
        "documents": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "id": {"type": "string"},
              "title": {"type": ["string", "null"]},
              "area": {"type": ["string", "null"]},
              "docType": {"type": ["string", "null"]},
              "pageCount": {"type": ["integer", "null"]},
              "folderName": {"type": ["string", "null"]}
            }
          }
        },
        "facts": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "id": {"type": "string"},
              "documentId": {"type": "string"},
              "documentTitle": {"type": ["string", "null"]},
              "documentMime": {"type": ["string", "null"]},
              "label": {"type": ["string", "null"]},
              "value": {"type": ["string", "null"]},
              "page": {"type": ["integer", "null"]},
              "status": {"type": ["string", "null"]}
            }
          }
        },
        "events": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "id": {"type": "string"},
              "title": {"type": ["string", "null"]},
              "date": {"type": ["string", "null"]},
              "time": {"type": ["string", "null"]},
              "place": {"type": ["string", "null"]},
              "kind": {"type": ["string", "null"]},
              "documentId": {"type": ["string", "null"]},
              "notes": {"type": ["string", "null"]}
            }
          }
        },
        "contacts": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "name": {"type": ["string", "null"]},
              "phone": {"type": ["string", "null"]},
              "email": {"type": ["string", "null"]},
              "address": {"type": ["string", "null"]},
              "idNumber": {"type": ["string", "null"]}
            }
          }
        },
        "notice": {"type": "string", "description": "Present when values were cut or entries left out: what and why."}
      },
      "required": ["documents", "facts", "events", "contacts"]
    }
  }
])json");
  return tools;
}

// call_tool reaches library_overview for any name that passes here and is neither search_library
// nor read_page.
bool is_tool(std::string_view name) {
  return name == "search_library" || name == "read_page" || name == "library_overview";
}

// "search" allows all three tools and "facts" allows only library_overview; any other level,
// including one this code does not know, allows none.
bool level_allows(std::string_view level, std::string_view tool) {
  if (level == "search") return true;
  if (level == "facts") return tool == "library_overview";
  return false;
}

// A refusal under "facts" names the tool that was refused; any other level gets a general sentence
// with that level quoted.
std::string refusal_text(std::string_view client, std::string_view level, std::string_view tool) {
  if (level == "facts")
    return fmt::format(
        "Tessaly lets {} use only library_overview (its access level is \"facts\"), so {} is not allowed. The user "
        "can give it the level \"search\" in Tessaly's settings.",
        client, tool);
  return fmt::format(
      "Tessaly lets {} use none of its tools (its access level is \"{}\"). The user can give it another level in "
      "Tessaly's settings.",
      client, level);
}

// The structured value is sent twice, as its JSON text in a text block and as structuredContent,
// so a client that reads only content still gets all of it.
json tool_result(json structured) {
  json text_block = {{"type", "text"}, {"text", structured.dump(-1, ' ', false, json::error_handler_t::replace)}};
  return json{{"content", json::array({std::move(text_block)})}, {"structuredContent", std::move(structured)}};
}

// A failed tool is a successful JSON-RPC result flagged isError, so the sentence reaches the AI
// client as tool output and not as a protocol error.
json tool_error(std::string sentence) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", std::move(sentence)}}})}, {"isError", true}};
}

// A page number: an integer, or a number in floating form with no fraction.
std::optional<std::int64_t> page_number(const json& value) {
  // 3 gives 3 and 3.0 gives 3, but 2.5, "3" and any unsigned value above INT64_MAX give nullopt.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    // The bounds keep the double inside int64's range of about ±9.22e18 before the cast, because
    // casting a double outside that range is undefined; the round trip then rejects any fraction.
    if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Only the three type names the schemas use are known; any other name never matches.
bool has_type(const json& value, std::string_view type) {
  if (type == "string") return value.is_string();
  if (type == "integer") return value.is_number_integer();
  if (type == "null") return value.is_null();
  return false;
}

// Each row member made to fit its declared type, since other programs may
// have written the library's rows too: a whole number in floating form
// becomes an integer, another misfit becomes null where null is allowed, else
// its JSON text. One odd row must not make a client throw away the answer.
void conform_rows(json& rows, const json& schema) {
  // Anything but an array is left as it is.
  if (!rows.is_array()) return;
  const json& properties = schema.at("items").at("properties");
  for (auto& row : rows) {
    // A row that is not an object becomes an empty object and keeps its place in the list.
    if (!row.is_object()) {
      row = json::object();
      continue;
    }
    for (const auto& [key, property] : properties.items()) {
      auto member = row.find(key);
      // Members the row lacks stay absent; the item schemas require none of them.
      if (member == row.end()) continue;
      const json& declared = property.at("type");
      // A bare type becomes a one-element list. Examples: a title of 5, declared string or null,
      // becomes null; a pageCount of 3.0 becomes 3; a fact's documentId of 7, declared only
      // string, becomes the text "7".
      const json types = declared.is_array() ? declared : json::array({declared});
      auto allows = [&](std::string_view type) {
        return std::ranges::any_of(types, [&](const json& t) { return t.get_ref<const std::string&>() == type; });
      };
      if (std::ranges::any_of(types, [&](const json& t) { return has_type(*member, t.get_ref<const std::string&>()); }))
        continue;
      if (allows("integer") && member->is_number_float()) {
        const double d = member->get<double>();
        if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
          *member = static_cast<std::int64_t>(d);
          continue;
        }
      }
      if (allows("null"))
        *member = nullptr;
      else
        *member = member->dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
}

// Throws when no tool has that name; every caller passes one of the three names.
const json& output_properties(std::string_view tool) {
  for (const auto& entry : tool_list())
    if (entry.at("name").get_ref<const std::string&>() == tool) return entry.at("outputSchema").at("properties");
  throw std::logic_error("no such tool");
}

// Anything but an object is returned unchanged; call_tool passes only objects.
json masked_overview(json snapshot) {
  if (!snapshot.is_object()) return snapshot;
  auto mask_members = [&](const char* list, std::initializer_list<const char*> keys) {
    auto it = snapshot.find(list);
    if (it == snapshot.end() || !it->is_array()) return;
    for (auto& row : *it) {
      if (!row.is_object()) continue;
      for (const char* key : keys) {
        if (auto member = row.find(key); member != row.end()) *member = mask_value(*member);
      }
    }
  };
  // Masking runs before conform_rows, so a number stored as a value is masked as its text
  // (12345678 becomes "••••5678") and is not turned into null; a null value stays null.
  mask_members("facts", {"value"});
  mask_members("contacts", {"phone", "email", "address", "idNumber"});
  // Each array-typed output property is conformed, and one the snapshot lacks is added as an empty
  // array, so every required list is present; notice is not an array and is skipped here.
  for (const auto& [list, schema] : output_properties("library_overview").items()) {
    if (schema.at("type") != "array") continue;
    if (auto rows = snapshot.find(list); rows != snapshot.end())
      conform_rows(*rows, schema);
    else
      snapshot[list] = json::array();
  }
  // The application gives the overview fitted already; masking can make a
  // text longer in bytes, and the answer must stay what a client can take.
  std::string notice;
  // A notice from the application is kept, and one about this fitting is added after it, separated
  // by a space.
  if (auto given = snapshot.find("notice"); given != snapshot.end() && given->is_string()) notice = *given;
  auto fit = fit_rows(snapshot, kOverviewValueChars, kMaxOverviewBytes);
  // A notice is added only when fit_rows reports that it changed something.
  if (fit.changed()) notice += (notice.empty() ? "" : " ") + fit_notice(fit, kOverviewValueChars, kMaxOverviewBytes);
  // An empty notice is removed, and so is a notice the application sent as anything but text.
  if (notice.empty())
    snapshot.erase("notice");
  else
    snapshot["notice"] = notice;
  return snapshot;
}

// One message per line, ending in a line feed; the replace handler swaps invalid UTF-8 instead of
// throwing while the reply is written.
std::string reply_line(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// The id is null when the request's id could not be read, as JSON-RPC has it.
json error_message(const json& id, int code, std::string_view message) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Only a text or an integer is an id; null, a float, an object or an array makes the message an
// invalid request.
bool valid_id(const json& id) { return id.is_string() || id.is_number_integer(); }

}  // namespace

// Trailing carriage returns, spaces and tabs are cut, so a line ending in CR LF parses, and a
// blank line gets no reply at all.
std::optional<std::string> McpServer::handle_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::nullopt;

  auto parsed = parse_json_text(line, kMaxOutsideJsonDepth);
  // Unparseable text cannot show its id, so the Parse error goes out with a null id.
  if (!parsed) return reply_line(error_message(nullptr, kParseError, "Parse error"));
  const json& message = *parsed;
  // Batches belong to the one revision that has them; under the others an
  // array is a request of the wrong shape.
  if (message.is_array() && protocol_ == kBatchProtocolVersion) {
    // An empty batch is answered with one Invalid Request, not with an empty array.
    if (message.empty()) return reply_line(error_message(nullptr, kInvalidRequest, "Invalid Request"));
    json replies = json::array();
    // Each element is answered on its own, so one bad element does not spoil the rest; all replies
    // go out together as one array on one line.
    for (const auto& element : message) {
      if (auto reply = handle_message(element)) replies.push_back(std::move(*reply));
    }
    if (replies.empty()) return std::nullopt;  // notifications only
    return reply_line(replies);
  }
  // A single message, or an array under any other protocol revision, which handle_message answers
  // as Invalid Request.
  auto reply = handle_message(message);
  if (!reply) return std::nullopt;
  return reply_line(*reply);
}

std::optional<json> McpServer::handle_message(const json& message) {
  if (!message.is_object()) return error_message(nullptr, kInvalidRequest, "Invalid Request");

  auto method = message.find("method");
  auto id = message.find("id");
  // Without a method the message is either a response or malformed.
  if (method == message.end()) {
    // A response to a request of ours: this server sends none, so it is dropped.
    if (message.contains("result") || message.contains("error")) return std::nullopt;
    // The id is echoed back only when it is valid.
    return error_message(id != message.end() && valid_id(*id) ? *id : json(nullptr), kInvalidRequest,
                         "Invalid Request");
  }
  if (!method->is_string() || (id != message.end() && !valid_id(*id)))
    return error_message(id != message.end() && valid_id(*id) ? *id : json(nullptr), kInvalidRequest,
                         "Invalid Request");

  const auto& name = method->get_ref<const std::string&>();
  // Missing params count as an empty object.
  static const json kNoParams = json::object();
  auto params_it = message.find("params");
  const json& params = params_it != message.end() ? *params_it : kNoParams;

  // A message without an id is a notification; hello's level and any failure of it are discarded
  // here.
  if (id == message.end()) {
    // Notifications get no reply. Once the client has initialised, it is
    // registered with the application (when that is running).
    if (name == "notifications/initialized") (void)hello();
    return std::nullopt;
  }

  auto outcome = handle_request(name, params);
  // The RpcError's code and message become the JSON-RPC error, answered under the request's own
  // id.
  if (!outcome) return error_message(*id, outcome.error().code, outcome.error().message);
  return json{{"jsonrpc", "2.0"}, {"id", *id}, {"result", std::move(*outcome)}};
}

// main sends this for a line over its length limit, the same reply a line that fails to parse
// gets.
std::string McpServer::unreadable_line_reply() {
  return reply_line(error_message(nullptr, kParseError, "Parse error"));
}

McpServer::Outcome McpServer::handle_request(const std::string& method, const json& params) {
  // An unknown, missing or non-text protocolVersion is answered with the first version in
  // kProtocolVersions; a listed one is echoed back. The client's name is kept for hello and for
  // refusals.
  if (method == "initialize") {
    std::string_view version = kProtocolVersions[0];
    if (params.is_object()) {
      if (auto asked = params.find("protocolVersion"); asked != params.end() && asked->is_string()) {
        const auto& text = asked->get_ref<const std::string&>();
        if (std::ranges::find(kProtocolVersions, std::string_view(text)) != std::end(kProtocolVersions)) version = text;
      }
      if (auto info = params.find("clientInfo"); info != params.end() && info->is_object()) {
        if (auto client = info->find("name"); client != info->end() && client->is_string())
          client_name_ = client->get<std::string>();
      }
    }
    // Stored for handle_line, where only kBatchProtocolVersion lets an array be a batch.
    protocol_ = std::string(version);
    return json{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "tessaly"}, {"title", "Tessaly"}, {"version", kServerVersion}}},
                {"instructions",
                 "Reads the user's private Tessaly library of important papers: search_library finds pages, "
                 "read_page reads one, library_overview lists documents, facts, events and people. What a client "
                 "may use is set by the user in Tessaly."}};
  }
  if (method == "ping") return json::object();
  if (method == "tools/list") return json{{"tools", tool_list()}};
  if (method == "tools/call") return call_tool(params);
  // Any other method is a JSON-RPC error, not a tool error.
  return std::unexpected(RpcError{kMethodNotFound, "Method not found: " + method});
}

// Also registers the client with the application; the reply's ok value must be text, the client's
// access level.
Result<std::string> McpServer::hello() {
  json request = {{"method", "hello"}};
  // Without a name the member is left out, and the application records
  // the client as "unknown".
  if (client_name_) request["name"] = *client_name_;
  auto level = bridge_.ask(request);
  if (!level) return fail(level.error());
  if (!level->is_string()) return fail("Tessaly's answer could not be read.");
  return level->get<std::string>();
}

McpServer::Outcome McpServer::call_tool(const json& params) {
  // Malformed params are JSON-RPC errors; bad arguments further down are tool errors, which the AI
  // client gets to read.
  if (!params.is_object()) return std::unexpected(RpcError{kInvalidParams, "tools/call needs an object of params"});
  auto name_it = params.find("name");
  if (name_it == params.end() || !name_it->is_string())
    return std::unexpected(RpcError{kInvalidParams, "tools/call needs the tool's name"});
  const auto& tool = name_it->get_ref<const std::string&>();
  if (!is_tool(tool)) return std::unexpected(RpcError{kInvalidParams, "Unknown tool: " + tool});
  static const json kNoArguments = json::object();
  auto args_it = params.find("arguments");
  // Missing or null arguments count as an empty object.
  const json& args = args_it != params.end() && !args_it->is_null() ? *args_it : kNoArguments;
  if (!args.is_object()) return tool_error(fmt::format("The arguments of {} must be an object.", tool));

  // The level is asked before every call, so a change the user makes in
  // Tessaly applies from the next call on.
  auto level = hello();
  // When the level cannot be had, the tool is not run and the bridge's sentence is passed on.
  if (!level) return tool_error(level.error());
  if (!level_allows(*level, tool)) return tool_error(refusal_text(client_name_.value_or("unknown"), *level, tool));

  if (tool == "search_library") {
    auto query = args.find("query");
    if (query == args.end() || !query->is_string()) return tool_error("search_library needs a text `query`.");
    auto rows = bridge_.ask({{"method", "search"}, {"query", *query}});
    // The bridge fails with exactly kRequestTooLongText when the request line is too long, and
    // that sentence is swapped for one about the query.
    if (!rows && rows.error() == kRequestTooLongText)
      return tool_error("The query is too long: Tessaly searches with at most 1 MiB of text.");
    if (!rows) return tool_error(rows.error());
    if (!rows->is_array()) return tool_error("Tessaly's answer could not be read.");
    // The hits are fitted to the search_library schema as it stands in tool_list.
    conform_rows(*rows, output_properties("search_library").at("hits"));
    return tool_result({{"hits", std::move(*rows)}});
  }
  if (tool == "read_page") {
    auto document = args.find("documentId");
    if (document == args.end() || !document->is_string()) return tool_error("read_page needs a text `documentId`.");
    auto page_it = args.find("page");
    // A missing page and one that is not a whole number fail alike; 2.0 is sent as 2.
    auto page = page_it == args.end() ? std::nullopt : page_number(*page_it);
    if (!page) return tool_error("read_page needs a whole number `page`.");
    auto text = bridge_.ask({{"method", "page"}, {"documentId", *document}, {"page", *page}});
    if (!text) return tool_error(text.error());
    // A reply other than text, such as null, is taken to mean there is no such page with text.
    if (!text->is_string())
      return tool_error(
          fmt::format("Document {} has no page {} with text in Tessaly.", document->get<std::string>(), *page));
    return tool_result({{"documentId", *document}, {"page", *page}, {"text", std::move(*text)}});
  }
  // Only library_overview is left here, since is_tool lets only three names through.
  auto snapshot = bridge_.ask({{"method", "snapshot"}});
  if (!snapshot) return tool_error(snapshot.error());
  if (!snapshot->is_object()) return tool_error("Tessaly's answer could not be read.");
  return tool_result(masked_overview(std::move(*snapshot)));
}

}  // namespace tessaly::mcp
