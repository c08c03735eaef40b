#pragma once
// The records that document commands receive and cloud edits carry, with
// their JSON shape: one declaration for both, so a fact reads the same from
// either.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.h"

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

  bool operator==(const NewFact&) const = default;
};

struct NewLabel {
  std::string document_id;
  std::string kind;
  std::optional<std::string> note;
  std::optional<std::string> related_id;
};

template <>
struct RecordFields<Suggestion> {
  static constexpr std::string_view name = "Suggestion";
  static constexpr auto fields =
      std::tuple(field("area", &Suggestion::area), field("folder", &Suggestion::folder),
                 field("confidence", &Suggestion::confidence), field("reason", &Suggestion::reason));
};

template <>
struct RecordFields<NewFact> {
  static constexpr std::string_view name = "NewFact";
  static constexpr auto fields = std::tuple(field("id", &NewFact::id), field("label", &NewFact::label),
                                            field("value", &NewFact::value), field("page", &NewFact::page));
};

template <>
struct RecordFields<NewLabel> {
  static constexpr std::string_view name = "NewLabel";
  static constexpr auto fields = std::tuple(field("documentId", &NewLabel::document_id), field("kind", &NewLabel::kind),
                                            field("note", &NewLabel::note), field("relatedId", &NewLabel::related_id));
};

}  // namespace tessaly
