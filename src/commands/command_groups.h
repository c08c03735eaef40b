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
// read_docx, read_sheets, on the reading workers (reading_commands.cpp)
void register_reading_commands(CommandTable& table);

CommandTable build_command_table();

}  // namespace tessaly
