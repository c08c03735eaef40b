#pragma once
// Facts read from documents (a label, a value, the page) and the filing
// record that brings them: title, area, type, facts and a suggestion stored
// whole or not at all. Facts wait as "pending" until the user settles them;
// approved and rejected facts survive every later filing.
#include <cstdint>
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

struct Fact {
  std::string id;
  std::string document_id;
  std::string document_title;
  std::optional<std::string> document_mime;
  std::string label;
  std::string value;
  std::optional<std::int64_t> page;
  std::string status;
};

template <>
struct RecordFields<Fact> {
  static constexpr std::string_view name = "Fact";
  static constexpr auto fields =
      std::tuple(field("id", &Fact::id, row_name(bound::kId, "A fact id")),
                 field("documentId", &Fact::document_id, row_name(bound::kId, "A document id")),
                 field("documentTitle", &Fact::document_title, Bound{bound::kTitle, "A document's title"}),
                 field("documentMime", &Fact::document_mime),
                 field("label", &Fact::label, Bound{bound::kFolder, "A fact's label"}),
                 field("value", &Fact::value, Bound{bound::kFactValue, "A fact's value"}), field("page", &Fact::page),
                 field("status", &Fact::status, Bound{bound::kWord, "A fact's status"}));
};

// One deferred transaction: the document's title, area and type as given and
// status "filed"; its pending facts replaced by the given ones with a label
// and value (trimmed); the suggestion applied unless the filing is
// "confirmed". "Query returned no rows" when the document does not exist.
Status save_filing_record(Store& store, std::string_view document_id, std::string_view title, std::string_view area,
                          std::string_view doc_type, const std::vector<NewFact>& facts,
                          const std::optional<Suggestion>& suggestion);

// status must be "pending", "approved" or "rejected"; a value that is not
// blank replaces the stored one (trimmed).
Status set_fact_status(Store& store, std::string_view fact_id, std::string_view status,
                       const std::optional<std::string>& value);

// Facts of one status: newest documents first, then by page (no page first).
Result<std::vector<Fact>> list_facts(Store& store, std::string_view status);

}  // namespace tessaly
