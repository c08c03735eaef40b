#pragma once
// The groups of commands that make up the dispatcher's table. Each group has
// one register function, defined beside its bodies in <group>_commands.cpp;
// build_command_table (command_groups.cpp) calls every group.
#include "commands/command_table.h"

namespace tessaly {

// recovery_code, library_locked, recover_library, get_secret, set_secret, remove_secret
void register_library_commands(CommandTable& table);
// import, lists, search, folders, facts, labels, export
void register_document_commands(CommandTable& table);
// contacts, events and papers, reminders, calendar files, chats, profile, opportunities
void register_people_commands(CommandTable& table);
// ocr_image, ocr_document
void register_ocr_commands(CommandTable& table);
// the AI app registry, the MCP client settings and the local model server
void register_ai_commands(CommandTable& table);
// account, sync state and plan, records and files, edits, imports
void register_cloud_commands(CommandTable& table);
// cloud_check, cloud_opens, cloud_join
void register_cloud_join_commands(CommandTable& table);
// cloud_listen, cloud_stop_listening
void register_sign_in_commands(CommandTable& table);
// read_docx, read_sheets, on the reading workers (reading_commands.cpp)
void register_reading_commands(CommandTable& table);

CommandTable build_command_table();

}  // namespace tessaly
