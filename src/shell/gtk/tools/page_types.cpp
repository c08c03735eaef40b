// Build-time tool: writes the page's types (web/src/api/generated.ts) from
// the native command table.
//   tessaly_page_types <output .ts>
// The file is rewritten only when its text changes, so an unchanged table
// does not make the front end build again.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/command_groups.h"
#include "commands/page_types.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessaly_page_types <output .ts>\n");
    return 2;
  }
  const std::string text = tessaly::page_types_text(tessaly::build_command_table());
  {
    std::ifstream in(argv[1], std::ios::binary);
    std::string old(std::istreambuf_iterator<char>(in), {});
    if (in.is_open() && old == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "tessaly_page_types: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
