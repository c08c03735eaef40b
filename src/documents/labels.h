#pragma once
// Labels on documents (seven kinds) and the record of documents the
// automatic labelling pass has looked at. A label is the user's or
// automatic; a dismissed automatic label is never deleted nor added again by
// later passes, so the user's "no" survives them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/result.h"
#include "documents/records.h"
#include "store/store.h"

namespace tessaly {

struct Label {
  std::string document_id;
  std::string kind;
  std::optional<std::string> note;
  std::optional<std::string> related_id;
  std::string source;
  bool dismissed = false;
};

template <>
struct RecordFields<Label> {
  static constexpr std::string_view name = "Label";
  // A label is named by its document and its kind.
  static constexpr auto fields = std::tuple(
      field("documentId", &Label::document_id, row_name(bound::kId, "A document id")),
      field("kind", &Label::kind, row_name(bound::kWord, "A label's kind")),
      field("note", &Label::note, Bound{bound::kNote, "A label's note"}),
      field("relatedId", &Label::related_id, row_name(bound::kId, "A related document id")),
      field("source", &Label::source, Bound{bound::kWord, "A label's source"}), field("dismissed", &Label::dismissed));
};

// "Unknown label: {kind}" unless it is one of the seven kinds, exactly.
Status parse_label_kind(std::string_view kind);

Result<std::vector<Label>> list_labels(Store& store);

// The user's label of that kind, replacing whatever label of that kind the
// document had and undoing a dismissal.
Status set_label(Store& store, std::string_view document_id, std::string_view kind,
                 const std::optional<std::string>& note);

// Deletes a user label; an automatic one stays, dismissed.
Status remove_label(Store& store, std::string_view document_id, std::string_view kind);

// In one transaction: the undismissed automatic labels of the kinds (of one
// document, or of the library) are replaced by the given labels of those
// kinds, and with a document its check is written anew.
Status replace_auto_labels(Store& store, const std::vector<std::string>& kinds, const std::vector<NewLabel>& labels,
                           const std::optional<std::string>& document_id);

// Clears the undismissed automatic labels of the kinds, then every check.
Status reset_label_checks(Store& store, const std::vector<std::string>& kinds);

// Read or filed documents without a check.
Result<std::vector<std::string>> unchecked_for_labels(Store& store);

}  // namespace tessaly
