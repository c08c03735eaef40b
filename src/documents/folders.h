#pragma once
// Folders in two levels (an area and a folder inside it), the filing state of
// documents, and the rule that applies a filing suggestion.
//
// Filing state of a document (documents.filing):
//   null --suggestion--> "suggested" (no folder) or "auto" (an existing folder
//   and confidence exactly "high"); "suggested"/"auto" move the same way on a
//   later suggestion; any state --file_into_folder--> "confirmed", which only
//   refile_document takes away again.
//
// Look-ups compare area and name ignoring ASCII case, while the table's
// uniqueness compares areas exactly; when two folders match, the first row
// the database gives wins.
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

struct Folder {
  std::string id;
  std::string area;
  std::string name;
  std::int64_t documents = 0;
};

template <>
struct RecordFields<Folder> {
  static constexpr std::string_view name = "Folder";
  static constexpr auto fields = std::tuple(field("id", &Folder::id, row_name(bound::kId, "A folder id")),
                                            field("area", &Folder::area, Bound{bound::kFolder, "An area"}),
                                            field("name", &Folder::name, Bound{bound::kFolder, "A folder name"}),
                                            field("documents", &Folder::documents));
};

// The folder with that area and name (case ignored, texts used as given).
Result<std::optional<std::string>> find_folder_id(Connection& conn, std::string_view area, std::string_view name);

// Files the document automatically or records the suggestion; runs on the
// caller's locked connection, inside its transaction. Creates no folder.
Status apply_filing_suggestion(Connection& conn, std::string_view document_id, const Suggestion& suggestion);

// Files the document into the folder of that area and name, made when
// missing; answers the folder id. No transaction: a folder made stays even
// when the document update fails.
Result<std::string> file_into_folder(Store& store, std::string_view document_id, std::string_view area,
                                     std::string_view name);

Status set_folder_name(Store& store, std::string_view folder_id, std::string_view name);

// Areas in byte order, names within an area ignoring ASCII case.
Result<std::vector<Folder>> list_folders(Store& store);

// New area and type, the suggestion applied whatever the filing state, and
// the folder left behind removed when nothing is filed in it any more.
Status refile_document(Store& store, std::string_view document_id, std::string_view area, std::string_view doc_type,
                       const Suggestion& suggestion);

// Moves the folder to the area, merging it into a folder of the same name
// there; answers the id of the folder that now holds the documents.
Result<std::string> move_folder(Store& store, std::string_view folder_id, std::string_view area);

}  // namespace tessaly
