// parse_call with the application's own commands: the longest text each
// takes, read from the command table once.
#include <map>
#include <string>

#include "commands/call_parser.h"
#include "commands/command_groups.h"

namespace tessaly {

namespace {

std::size_t application_longest_text(std::string_view command) {
  static const auto longest = [] {
    std::map<std::string, std::size_t, std::less<>> out;
    const CommandTable table = build_command_table();
    for (const auto& name : table.names()) out.emplace(name, table.find(name)->longest_text);
    return out;
  }();
  auto it = longest.find(command);
  return it == longest.end() ? kNoBound : it->second;
}

}  // namespace

Expected<ParsedCall, CallError> parse_call(std::string_view text) { return parse_call(text, application_longest_text); }

}  // namespace tessaly
