#pragma once
// The join journal's record and its text form, apart from the file and key
// work around it (store/join_journal.h), so the parser can be tried alone.
//
// File format (text; paths hex-encoded, as they may hold any byte, and keys
// present only as check values that reveal nothing of them):
//
//   tessaly join journal 1
//   state staging|complete
//   old-key <join_key_check of the old master key>
//   new-key <join_key_check of the new master key>
//   backup <hex path>
//   database <hex path>
//   staged-database <hex path>
//   file <hex stored path> <hex staged path>      zero or more
//   end <number of file lines>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

struct JoinJournal {
  bool complete = false;
  std::string old_key_check;
  std::string new_key_check;
  std::filesystem::path backup;
  std::filesystem::path database;
  std::filesystem::path staged_database;
  // (stored path, staged path): while staging, every file that may be staged;
  // once complete, exactly the files that were.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> files;
};

std::string join_journal_text(const JoinJournal& journal);

// Every line in its place and every value well-formed, or nothing: a journal
// that is not exactly what a join wrote is never acted on. What it gives
// back writes out (join_journal_text) to a text that parses to the same.
std::optional<JoinJournal> parse_join_journal(std::string_view text);

}  // namespace tessaly
