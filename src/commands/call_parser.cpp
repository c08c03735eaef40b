#include "commands/call_parser.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/json_text.h"
#include "core/text.h"

namespace tessaly {

namespace {

std::unexpected<CallError> refuse(const nlohmann::json& id, std::string text) {
  return std::unexpected(CallError{id, std::move(text)});
}

// The index of the quote that ends the string literal whose content starts
// at begin, or npos when the text ends first. A quote is the end when an
// even number of reverse solidi stands before it.
std::size_t literal_end(std::string_view text, std::size_t begin) {
  std::size_t at = begin;
  while (at < text.size()) {
    const void* found = std::memchr(text.data() + at, '"', text.size() - at);
    if (!found) break;
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t solidi = 0;
    while (quote - solidi > begin && text[quote - solidi - 1] == '\\') ++solidi;
    if (solidi % 2 == 0) return quote;
    at = quote + 1;
  }
  return std::string_view::npos;
}

bool skip_space(std::string_view text, std::size_t& i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i < text.size();
}

// What the skim of a call's text found: the command's name as written (its
// escapes not read), and where the content of each long literal inside
// "args" starts and ends.
struct Skim {
  std::string_view cmd;
  std::vector<std::pair<std::size_t, std::size_t>> long_literals;
};

// Walks the text's nesting without building anything; a text that is not
// JSON is skimmed as far as it can be, and the parser then says why.
Skim skim(std::string_view text) {
  Skim out;
  int depth = 0;
  std::string_view member;  // the key of the top-level member being read
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t begin = i + 1, end = literal_end(text, begin);
      if (end == std::string_view::npos) break;
      const std::string_view content = text.substr(begin, end - begin);
      i = end + 1;
      if (depth == 1) {
        std::size_t next = i;
        if (skip_space(text, next) && text[next] == ':')
          member = content;
        else if (member == "cmd")
          out.cmd = content;
      } else if (depth > 1 && member == "args" && content.size() > kLongLiteralBytes) {
        out.long_literals.emplace_back(begin, end);
      }
      continue;
    }
    if (c == '{' || c == '[')
      ++depth;
    else if (c == '}' || c == ']')
      --depth;
    ++i;
  }
  return out;
}

bool is_hex_surrogate(std::string_view text, std::size_t at, char first_after_d) {
  if (at + 4 > text.size()) return false;
  auto lower = [&](std::size_t k) { return static_cast<char>(text[k] | 0x20); };
  if (lower(at) != 'd') return false;
  const char second = lower(at + 1);
  return first_after_d == '8' ? (second >= '8' && second <= '9') || second == 'a' || second == 'b'
                              : second >= 'c' && second <= 'f';
}

// The end of the first `chars` characters of the literal content [begin,
// end), as the parsed string counts them: one for each UTF-8 sequence and
// each escape, one for a surrogate pair written as two escapes.
std::size_t first_characters_end(std::string_view text, std::size_t begin, std::size_t end, std::size_t chars) {
  std::size_t i = begin;
  for (std::size_t n = 0; i < end && n < chars; ++n) {
    if (text[i] == '\\') {
      if (i + 6 <= end && text[i + 1] == 'u') {
        const bool high = is_hex_surrogate(text, i + 2, '8');
        i += 6;
        if (high && i + 6 <= end && text[i] == '\\' && text[i + 1] == 'u' && is_hex_surrogate(text, i + 2, 'c')) i += 6;
      } else {
        i += 2;
      }
    } else {
      ++i;
      while (i < end && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return std::min(i, end);
}

// The call's text with every long literal the command cannot take cut to
// one character past the command's longest text; empty when nothing is cut.
std::string cut_long_literals(std::string_view text, LongestText longest_text_of) {
  const Skim found = skim(text);
  if (found.long_literals.empty()) return {};
  const std::size_t longest = longest_text_of(found.cmd);
  if (longest == kNoBound) return {};
  std::string out;
  std::size_t copied = 0;
  for (const auto& [begin, end] : found.long_literals) {
    const std::size_t cut = first_characters_end(text, begin, end, longest + 1);
    if (cut == end) continue;
    out.append(text.substr(copied, cut - copied));
    copied = end;
  }
  if (copied == 0) return {};
  out.append(text.substr(copied));
  return out;
}

}  // namespace

Expected<ParsedCall, CallError> parse_call(std::string_view text, LongestText longest_text_of) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  const std::string cut = cut_long_literals(text, longest_text_of);
  if (!cut.empty()) text = cut;
  auto read = parse_json_text(text, kMaxCallDepth);
  if (!read) {
    // Not only syntax: a number too large for a double (1e400) is refused
    // by the same reader.
    if (read.error().kind == JsonTextError::Kind::too_deep)
      return refuse(nullptr, fmt::format("The line nests deeper than {} levels.", kMaxCallDepth));
    return refuse(nullptr, "The line is not JSON: " + read.error().what);
  }
  nlohmann::json& message = *read;
  if (!message.is_object()) return refuse(nullptr, "A call must be a JSON object.");

  ParsedCall parsed;
  if (auto it = message.find("id"); it != message.end()) parsed.id = *it;
  const auto& id = parsed.id;

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return refuse(id, "A call needs \"cmd\", the command name as a string.");
  Call& call = parsed.call;
  call.cmd = cmd->get_ref<const std::string&>();

  if (auto raw = message.find("raw"); raw != message.end()) {
    std::optional<Bytes> bytes;
    if (raw->is_string()) bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) return refuse(id, "\"raw\" must be a base64 string.");
    call.body = std::move(*bytes);
  } else if (auto arguments = message.find("args"); arguments != message.end()) {
    call.body = std::move(*arguments);
  }

  if (auto headers = message.find("headers"); headers != message.end()) {
    if (!headers->is_object()) return refuse(id, "\"headers\" must be an object of strings.");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return refuse(id, "\"headers\" must be an object of strings.");
      call.headers[text::ascii_lower(name)] = value.get_ref<const std::string&>();
    }
  }
  return parsed;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found.", name); }

}  // namespace tessaly
