/*
 * Builds the full text of the front end's TypeScript declarations from the command table. Each
 * command is described once into a CommandShape, and doing so fills a shared ShapeBook with every
 * record shape the commands use. Because the book is only complete after all commands are
 * described, the records are written first from it, then the NativeCommands interface, the
 * raw-result list and the shared constants. Commands are gathered in a std::map, so they come out
 * sorted by name.
 */
#include "commands/page_types.h"

#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/apply_edit.h"
#include "cloud/blob_faults.h"
#include "core/file_kinds.h"

namespace tessaly {

namespace {

// One line per key, with "?" for a key that may be left out, e.g. key "id", optional, type string
// and indent "  " give "  id?: string;".
std::string keys_text(const std::vector<ShapeKey>& keys, std::string_view indent) {
  std::string out;
  for (const auto& k : keys) out += fmt::format("{}{}{}: {};\n", indent, k.key, k.may_be_left_out ? "?" : "", k.type);
  return out;
}

// A raw body is typed as bytes; no arguments gives Record<string, never>, so only an empty object
// type-checks. Otherwise an inline object results, e.g. "{ key: string; done: boolean }".
std::string args_text(const CommandShape& shape) {
  if (shape.raw_body) return "Uint8Array";
  if (shape.args.empty()) return "Record<string, never>";
  std::string out = "{ ";
  for (std::size_t i = 0; i < shape.args.size(); ++i) {
    const auto& k = shape.args[i];
    out += fmt::format("{}{}{}: {}", i ? "; " : "", k.key, k.may_be_left_out ? "?" : "", k.type);
  }
  return out + " }";
}

// A TypeScript string literal.
std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// Every value written here comes from the native constants themselves, so the front end's copies
// spell each text exactly as the native code does.
std::string constants_text() {
  std::string out = "// ---- texts and kinds both sides must spell alike\n\n";
  out += "/** What cloud_apply answers for an edit it met before (a skipped outcome's reason). */\n";
  out += fmt::format("export const APPLIED_ALREADY = {};\n\n", quoted(kAppliedAlready));
  out += "/** Failures that belong to a cloud blob itself: the same bytes get them again. */\n";
  out += "export const BLOB_FAULT_TEXTS = [\n";
  for (auto text : kBlobFaultTexts) out += fmt::format("  {},\n", quoted(text));
  out += "] as const;\n\n";
  out += "/** The methods a reading is saved with. */\n";
  out += "export const READING_METHOD = {\n";
  // Each pair links the TypeScript key to the native method text it stands for.
  const std::pair<std::string_view, std::string_view> methods[] = {{"pdf", reading_method::pdf},
                                                                   {"pdfRecognised", reading_method::pdf_recognised},
                                                                   {"recognised", reading_method::recognised},
                                                                   {"docx", reading_method::docx},
                                                                   {"sheets", reading_method::sheets},
                                                                   {"text", reading_method::text}};
  // Each method text goes through quoted, which uses JSON escaping, so any quote or backslash in
  // it stays a valid string literal.
  for (const auto& [name, method] : methods) out += fmt::format("  {}: {},\n", name, quoted(method));
  out += "} as const;\n\n";
  out += "/** The kinds of file the library knows: extension, mime (empty: by extension only), how it is read. */\n";
  out += "export const FILE_KINDS = [\n";
  for (const auto& kind : kFileKinds)
    out += fmt::format("  {{ extension: {}, mime: {}, reading: {} }},\n", quoted(kind.extension), quoted(kind.mime),
                       quoted(kind.reading));
  out += "] as const;\n";
  return out;
}

}  // namespace

std::string page_types_text(const CommandTable& table) {
  ShapeBook book;
  std::map<std::string, CommandShape> commands;
  std::vector<std::string> raw;
  for (const auto& name : table.names()) {
    const CommandEntry* entry = table.find(name);
    // describe adds to the book each record the command's arguments or result use; the records
    // section depends on this loop having run over every command.
    commands[name] = entry->describe(book);
    if (entry->raw_result) raw.push_back(name);
  }

  std::string out =
      "// Made by the build from the native command table (src/commands/page_types.cpp);\n"
      "// never edited by hand: `scripts/tessaly build` writes it afresh, and the\n"
      "// copy kept in the repository lets the front end be checked without a build.\n"
      "\n";
  out += "// ---- the records, as the native side writes them (Name) and reads them (NameInput)\n\n";
  for (const auto& [name, keys] : book.records)
    out += fmt::format("export interface {} {{\n{}}}\n\n", name, keys_text(keys, "  "));

  out += "// ---- the commands\n\n";
  out += "/** Each command: the arguments it reads and what it answers (unknown: JSON the command writes itself). */\n";
  out += "export interface NativeCommands {\n";
  for (const auto& [name, shape] : commands)
    out += fmt::format("  {}: {{ args: {}; result: {} }};\n", name, args_text(shape), shape.result);
  out += "}\n\n";
  out += "/** The commands whose answer is raw bytes rather than JSON. */\n";
  out += "export const RAW_RESULTS = [";
  // Names go in bare double quotes with no escaping, one array entry per command whose entry has
  // raw_result set.
  for (std::size_t i = 0; i < raw.size(); ++i) out += fmt::format("{}\"{}\"", i ? ", " : "", raw[i]);
  out += "] as const;\n\n";
  out += constants_text();
  return out;
}

}  // namespace tessaly
