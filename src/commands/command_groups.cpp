#include "commands/command_groups.h"

namespace tessaly {

CommandTable build_command_table() {
  CommandTable table;
  // ---- command groups: add one line per group when its file is built ----
  register_library_commands(table);
  register_inline_commands(table);
  register_document_commands(table);
  register_reading_commands(table);
  // ---- end of command groups ----
  return table;
}

}  // namespace tessaly
