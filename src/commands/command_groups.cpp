/*
 * Builds the whole command table by calling each group's register function once. A name registered
 * by two groups makes add throw.
 */
#include "commands/command_groups.h"

namespace tessaly {

CommandTable build_command_table() {
  CommandTable table;
  register_library_commands(table);
  register_document_commands(table);
  register_people_commands(table);
  register_ocr_commands(table);
  register_ai_commands(table);
  register_cloud_commands(table);
  register_cloud_join_commands(table);
  register_sign_in_commands(table);
  register_reading_commands(table);
  // ---- end of command groups ----
  return table;
}

}  // namespace tessaly
