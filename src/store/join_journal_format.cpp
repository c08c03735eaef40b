/*
 * Turns a JoinJournal into its line-based text and back. join_journal_text writes the lines in a
 * fixed order, with every path as hex of its native bytes. parse_join_journal splits the text on
 * newlines, reads each value by its key at a fixed position, and gives back a journal only when
 * the whole text has that shape, including an end count equal to the number of file lines.
 */
#include "store/join_journal_format.h"

#include <charconv>

#include <fmt/format.h>

#include "core/encoding.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstLine = "tessaly join journal 1";

// Hex of the native bytes keeps a path that holds spaces or newlines from breaking its line's
// space-separated fields.
std::string path_hex(const fs::path& path) {
  const std::string& text = path.native();
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An empty decoded path counts as malformed, so a parsed journal never has an empty path.
std::optional<fs::path> path_from_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes || bytes->empty()) return std::nullopt;
  return fs::path(std::string(bytes->begin(), bytes->end()));
}

// A check value must be exactly 64 characters that decode as hex; 63 or 65 digits are refused.
bool is_check_value(std::string_view text) { return text.size() == 64 && from_hex(text).has_value(); }

}  // namespace

std::string join_journal_text(const JoinJournal& journal) {
  std::string out;
  out += kFirstLine;
  out += '\n';
  out += fmt::format("state {}\n", journal.complete ? "complete" : "staging");
  out += fmt::format("old-key {}\nnew-key {}\n", journal.old_key_check, journal.new_key_check);
  out += fmt::format("backup {}\ndatabase {}\nstaged-database {}\n", path_hex(journal.backup),
                     path_hex(journal.database), path_hex(journal.staged_database));
  for (const auto& [stored, staged] : journal.files) {
    out += fmt::format("file {} {}\n", path_hex(stored), path_hex(staged));
  }
  out += fmt::format("end {}\n", journal.files.size());
  return out;
}

// Every line in its place and every value well-formed, or nothing: a journal
// that is not exactly what the join wrote is never acted on.
std::optional<JoinJournal> parse_join_journal(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // the last line ends too
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  // Eight lines is the smallest journal: the first line, state, two keys, three paths and end,
  // with no file lines.
  if (lines.size() < 8 || lines[0] != kFirstLine) return std::nullopt;
  auto value = [&](std::size_t i, std::string_view key) -> std::optional<std::string_view> {
    std::string_view line = lines[i];
    // The key must be followed by a space, so "state" alone or "stateX complete" gives nullopt.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') return std::nullopt;
    return line.substr(key.size() + 1);
  };
  JoinJournal journal;
  auto state = value(1, "state");
  // A missing state value is nullopt, which equals neither text, so it falls through to the
  // refusal.
  if (state == "complete")
    journal.complete = true;
  else if (state != "staging")
    return std::nullopt;
  auto old_key = value(2, "old-key");
  auto new_key = value(3, "new-key");
  if (!old_key || !new_key || !is_check_value(*old_key) || !is_check_value(*new_key)) return std::nullopt;
  journal.old_key_check = *old_key;
  journal.new_key_check = *new_key;
  auto path_at = [&](std::size_t i, std::string_view key) -> std::optional<fs::path> {
    auto hex = value(i, key);
    return hex ? path_from_hex(*hex) : std::nullopt;
  };
  auto backup = path_at(4, "backup");
  auto database = path_at(5, "database");
  auto staged_database = path_at(6, "staged-database");
  if (!backup || !database || !staged_database) return std::nullopt;
  journal.backup = *backup;
  journal.database = *database;
  journal.staged_database = *staged_database;
  std::size_t i = 7;
  for (; i + 1 < lines.size(); ++i) {
    auto pair = value(i, "file");
    if (!pair) return std::nullopt;
    auto space = pair->find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto stored = path_from_hex(pair->substr(0, space));
    auto staged = path_from_hex(pair->substr(space + 1));
    if (!stored || !staged) return std::nullopt;
    journal.files.emplace_back(std::move(*stored), std::move(*staged));
  }
  auto count = value(i, "end");
  if (!count) return std::nullopt;
  std::size_t n = 0;
  auto [end, error] = std::from_chars(count->data(), count->data() + count->size(), n);
  // The whole count must be digits and match: "end 2x", or "end 3" after two file lines, is
  // refused.
  if (error != std::errc() || end != count->data() + count->size() || n != journal.files.size()) return std::nullopt;
  return journal;
}

}  // namespace tessaly
