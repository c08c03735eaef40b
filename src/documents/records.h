/*
 * Plain records that document commands receive and cloud edits carry, each paired with a
 * RecordFields specialization giving its record name and each member's JSON key, so both read the
 * same shape. Members declared with a Bound or row_name also carry a bound constant and a phrase
 * naming the value; the others carry neither.
 */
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

  // Defaulted equality compares all four members, so two facts with the same label and value but a
  // different id or page are unequal.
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
                 field("confidence", &Suggestion::confidence, Bound{bound::kWord, "A suggestion's confidence"}),
                 field("reason", &Suggestion::reason, Bound{bound::kNote, "A suggestion's reason"}));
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
  // The JSON keys are camel case (documentId, relatedId) where the members use underscores; both
  // ids share the same id bound.
  static constexpr auto fields =
      std::tuple(field("documentId", &NewLabel::document_id, row_name(bound::kId, "A document id")),
                 field("kind", &NewLabel::kind, Bound{bound::kWord, "A label's kind"}),
                 field("note", &NewLabel::note, Bound{bound::kNote, "A label's note"}),
                 field("relatedId", &NewLabel::related_id, row_name(bound::kId, "A related document id")));
};

}  // namespace tessaly
