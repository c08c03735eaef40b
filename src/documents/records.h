#pragma once
// The records that document commands receive and cloud edits carry. Their
// JSON shape is declared with the commands, which decode them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

struct Suggestion {
  std::string area;
  std::string folder;
  std::string confidence;
  std::string reason;
};

struct NewFact {
  std::optional<std::string> id;
  std::string label;
  std::string value;
  std::optional<std::int64_t> page;
};

struct NewLabel {
  std::string document_id;
  std::string kind;
  std::optional<std::string> note;
  std::optional<std::string> related_id;
};

}  // namespace tessaly
