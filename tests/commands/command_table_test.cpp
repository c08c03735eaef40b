// The command table is the front end's whole interface: exactly these 90
// names, no more and no fewer.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/command_groups.h"

namespace tessaly {
namespace {

TEST(CommandTable, HoldsExactlyTheNinetyCommandsOfTheInterface) {
  const std::vector<std::string> expected = {
      "add_event", "choose_profile_value", "claim_reminder", "cloud_account", "cloud_apply", "cloud_check",
      "cloud_connect", "cloud_disconnect", "cloud_failed", "cloud_file", "cloud_forget_uploads", "cloud_import",
      "cloud_join", "cloud_keep", "cloud_listen", "cloud_marks", "cloud_opens", "cloud_plan", "cloud_record",
      "cloud_removed", "cloud_set_new_documents", "cloud_stop_listening", "cloud_uploaded", "connect_app",
      "delete_chat", "document_bytes", "document_pages", "done_event_keys", "edit_contact", "event_papers",
      "export_all", "file_document", "flag_contact", "get_chat", "get_profile", "get_secret", "import_files",
      "library_locked", "library_stats", "list_ai_apps", "list_chats", "list_contacts", "list_documents",
      "list_events", "list_facts", "list_folders", "list_labels", "list_opportunities", "mac_memory_gb", "mcp_setup",
      "move_folder", "ocr_document", "ocr_image", "ollama_installed", "open_document", "open_ollama", "owner_names",
      "profile_choices", "read_docx", "read_sheets", "recover_library", "recovery_code", "refile_document",
      "remove_ai_app", "remove_document", "remove_event", "remove_label", "remove_secret", "rename_document",
      "rename_folder", "replace_auto_labels", "reset_label_checks", "save_calendar_file", "save_chat",
      "save_contacts", "save_filing", "save_opportunities", "save_profile", "save_reading", "save_zip", "search",
      "set_ai_app_level", "set_event_done", "set_event_papers", "set_label", "set_opportunity_status", "set_secret",
      "settle_fact", "unchecked_for_labels", "unscanned_for_contacts",
  };
  ASSERT_EQ(expected.size(), 90u);
  auto names = build_command_table().names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tessaly
