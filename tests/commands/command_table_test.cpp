// The command table is the front end's whole interface: exactly these 90
// names, no more and no fewer, spelled as the front end's typed client
// spells them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "commands/command_groups.h"
#include "core/text_bounds.h"

namespace tessaly {
namespace {

TEST(CommandTable, HoldsExactlyTheNinetyCommandsOfTheInterface) {
  const std::vector<std::string> expected = {
      "add_event",
      "choose_profile_value",
      "claim_reminder",
      "cloud_account",
      "cloud_apply",
      "cloud_check",
      "cloud_connect",
      "cloud_disconnect",
      "cloud_failed",
      "cloud_file",
      "cloud_forget_uploads",
      "cloud_import",
      "cloud_join",
      "cloud_keep",
      "cloud_listen",
      "cloud_marks",
      "cloud_opens",
      "cloud_plan",
      "cloud_record",
      "cloud_removed",
      "cloud_set_new_documents",
      "cloud_stop_listening",
      "cloud_uploaded",
      "connect_app",
      "delete_chat",
      "document_bytes",
      "document_pages",
      "done_event_keys",
      "edit_contact",
      "event_papers",
      "export_all",
      "file_document",
      "flag_contact",
      "get_chat",
      "get_profile",
      "get_secret",
      "import_files",
      "library_locked",
      "library_stats",
      "list_ai_apps",
      "list_chats",
      "list_contacts",
      "list_documents",
      "list_events",
      "list_facts",
      "list_folders",
      "list_labels",
      "list_opportunities",
      "mac_memory_gb",
      "mcp_setup",
      "move_folder",
      "ocr_document",
      "ocr_image",
      "ollama_installed",
      "open_document",
      "open_ollama",
      "owner_names",
      "profile_choices",
      "read_docx",
      "read_sheets",
      "recover_library",
      "recovery_code",
      "refile_document",
      "remove_ai_app",
      "remove_document",
      "remove_event",
      "remove_label",
      "remove_secret",
      "rename_document",
      "rename_folder",
      "replace_auto_labels",
      "reset_label_checks",
      "save_calendar_file",
      "save_chat",
      "save_contacts",
      "save_filing",
      "save_opportunities",
      "save_profile",
      "save_reading",
      "save_zip",
      "search",
      "set_ai_app_level",
      "set_event_done",
      "set_event_papers",
      "set_label",
      "set_opportunity_status",
      "set_secret",
      "settle_fact",
      "unchecked_for_labels",
      "unscanned_for_contacts",
  };
  ASSERT_EQ(expected.size(), 90u);
  auto names = build_command_table().names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

// The names of the client's CommandMap and of its raw-result set, read from
// the TypeScript source: the two sides ship in one executable, so a command
// missing on either side, or answered as bytes on one side only, is a
// fault the compiler of neither side can see.
struct ClientCommands {
  std::set<std::string> names;
  std::set<std::string> raw;
};

ClientCommands read_client(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  ClientCommands out;
  auto map_at = source.find("export interface CommandMap {");
  auto map_end = source.find("\n}", map_at);
  if (map_at == std::string::npos || map_end == std::string::npos) return out;
  const std::string map = source.substr(map_at, map_end - map_at);
  const std::regex entry(R"(\n  ([a-z_]+): \{\s*args:)");
  for (auto it = std::sregex_iterator(map.begin(), map.end(), entry); it != std::sregex_iterator(); ++it)
    out.names.insert((*it)[1]);
  std::smatch raw_set;
  if (std::regex_search(source, raw_set, std::regex(R"(RAW_RESULTS[^=]*= new Set\(\[([^\]]*)\])"))) {
    const std::string list = raw_set[1];
    const std::regex quoted(R"re("([a-z_]+)")re");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted); it != std::sregex_iterator(); ++it)
      out.raw.insert((*it)[1]);
  }
  return out;
}

TEST(CommandTable, TheFrontEndsClientNamesTheSameCommandsAndTheSameRawResults) {
  auto client = read_client(std::string(TESSALY_SOURCE_DIR) + "/web/src/api/commands.ts");
  ASSERT_FALSE(client.names.empty()) << "no CommandMap found in web/src/api/commands.ts";
  ASSERT_FALSE(client.raw.empty()) << "no RAW_RESULTS found in web/src/api/commands.ts";

  auto table = build_command_table();
  std::set<std::string> names, raw;
  for (const auto& name : table.names()) {
    names.insert(name);
    if (table.find(name)->raw_result) raw.insert(name);
  }
  auto only_in = [](const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& name : a)
      if (!b.contains(name)) out += " " + name;
    return out;
  };
  EXPECT_EQ(client.names, names) << "only in the client:" << only_in(client.names, names)
                                 << "\nonly in the table:" << only_in(names, client.names);
  EXPECT_EQ(client.raw, raw) << "raw only in the client:" << only_in(client.raw, raw)
                             << "\nraw only in the table:" << only_in(raw, client.raw);
}

// The front end fits what it sends, above all what a model wrote, to the
// library's bounds, from its own copy of the figures (web/src/api/bounds.ts).
TEST(CommandTable, TheFrontEndsBoundsAreTheLibrarys) {
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/web/src/api/bounds.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  const auto at = source.find("export const BOUNDS = {");
  const auto end = source.find("\n}", at);
  ASSERT_NE(at, std::string::npos) << "no BOUNDS found in web/src/api/bounds.ts";
  const std::string block = source.substr(at, end - at);
  std::map<std::string, std::size_t> page, native;
  const std::regex entry(R"(\n  ([A-Za-z]+): ([0-9_]+),)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), entry); it != std::sregex_iterator(); ++it) {
    std::string digits = (*it)[2];
    std::erase(digits, '_');
    page[(*it)[1]] = std::stoull(digits);
  }
  for (const auto& figure : kBoundFigures) native[std::string(figure.name)] = figure.most;
  EXPECT_EQ(page, native);
}

}  // namespace
}  // namespace tessaly
