#pragma once
// The page's types, made from the command table: web/src/api/generated.ts,
// which the build writes afresh before the front end is built (the tool in
// src/shell/gtk/tools/page_types.cpp), so a key renamed here fails the
// front end's type check.
#include <string>

#include "commands/command_table.h"

namespace tessaly {

// The whole text of web/src/api/generated.ts for this table.
std::string page_types_text(const CommandTable& table);

}  // namespace tessaly
