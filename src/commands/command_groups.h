#pragma once
// The groups of commands that make up the dispatcher's table. Each group has
// one register function, defined beside its bodies; build_command_table
// (command_groups.cpp) calls every group that is built.
#include "commands/command_table.h"

namespace tessaly {

// recovery_code, library_locked, recover_library, get_secret, set_secret, remove_secret
void register_library_commands(CommandTable& table);
// mac_memory_gb, ollama_installed, open_ollama, set_event_papers,
// set_opportunity_status, cloud_set_new_documents
void register_inline_commands(CommandTable& table);
// import, lists, search, folders, facts, labels, export (document_commands.cpp)
void register_document_commands(CommandTable& table);
// contacts, events, reminders, calendar files, chats, profile, opportunities (people_commands.cpp)
void register_people_commands(CommandTable& table);
// ocr_image, ocr_document (ocr_commands.cpp)
void register_ocr_commands(CommandTable& table);
// list_ai_apps, set_ai_app_level, remove_ai_app, mcp_setup, connect_app
void register_ai_commands(CommandTable& table);
// account, sync state and plan, records and files, edits, imports (cloud_commands.cpp)
void register_cloud_commands(CommandTable& table);
// cloud_check, cloud_opens, cloud_join (cloud_join_commands.cpp)
void register_cloud_join_commands(CommandTable& table);
// cloud_listen, cloud_stop_listening (sign_in_commands.cpp)
void register_sign_in_commands(CommandTable& table);

CommandTable build_command_table();

}  // namespace tessaly
