// The reading commands for Word files and workbooks: a stored document's
// plain bytes (read_document_plain, which takes the Store's lock only for
// the path) turned into page texts or sheet rows. They run on the reading
// workers, so a large file never holds up the main thread, and hold no lock
// while they unzip and convert.
#include <array>

#include "commands/command_groups.h"
#include "documents/document.h"
#include "core/json_string.h"
#include "readers/word/word_reader.h"
#include "readers/workbooks/workbook.h"

namespace tessaly {

namespace {

// Bytes a JSON string cannot hold as they are (control characters, the
// quote and the backslash), and those that need a look at the UTF-8 around
// them.
constexpr auto kNotPlain = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return table;
}();

// Most cell texts are ASCII with nothing to escape and go in as they are;
// the others take the general writer, which also mends bad UTF-8.
void append_text(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (kNotPlain[c]) {
      append_json_string(out, text);
      return;
    }
  }
  out.append(1, '"').append(text).append(1, '"');
}

// Written directly: an answer may hold millions of cell texts, too many for
// a JSON tree. Keys in the order of Sheet's fields.
std::string sheets_json_text(const std::vector<Sheet>& sheets) {
  // Room for every text with its quotes and comma, so the text is not copied
  // as it grows; escapes are rare.
  std::size_t size = 2;
  for (const Sheet& sheet : sheets) {
    size += sheet.name.size() + 32;
    for (const auto& row : sheet.rows) {
      size += 3;
      for (const auto& text : row) size += text.size() + 3;
    }
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (const Sheet& sheet : sheets) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":";
    append_json_string(out, sheet.name);
    out += ",\"rows\":[";
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      out += r == 0 ? "[" : ",[";
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        if (c > 0) out += ',';
        append_text(out, sheet.rows[r][c]);
      }
      out += ']';
    }
    out += "],\"cut\":";
    out += sheet.cut ? "true}" : "false}";
  }
  out += ']';
  return out;
}

}  // namespace

void register_reading_commands(CommandTable& table) {
  table.add(
      "read_docx", needs::store, args(arg::text("id")),
      [](Store& store, std::string id) -> Result<std::vector<std::string>> {
        auto bytes = read_document_plain(store, id);
        if (!bytes) return fail(bytes.error());
        return docx_pages(*bytes);
      },
      RunOn::workers);
  table.add(
      "read_sheets", needs::store, args(arg::text("id")),
      [](Store& store, std::string id) -> Result<JsonText> {
        auto bytes = read_document_plain(store, id);
        if (!bytes) return fail(bytes.error());
        auto sheets = workbook_rows(*bytes);
        if (!sheets) return fail(sheets.error());
        return JsonText{sheets_json_text(*sheets)};
      },
      RunOn::workers);
}

}  // namespace tessaly
