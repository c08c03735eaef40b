#pragma once
// The relationships of one part of an Office Open XML package (xlsx, xlsb):
// the "_rels/<name>.rels" beside it, whose targets name other parts.
//
// A target resolves inside the package only: relative to the folder of the
// part that holds the relationship, or from the package root when it begins
// with "/"; percent escapes are decoded and "." and ".." segments applied.
// An external target, one with a URI scheme, or one that climbs out of the
// package resolves to nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

struct Relationship {
  std::string id;
  std::string type;
  std::optional<std::string> target;  // the part it names, if inside the package
};

class PackageRelationships {
 public:
  // The relationships of `part` ("" for the package itself). A package
  // without the relationships part has none; a damaged one is damage.
  static ReadResult<PackageRelationships> read(const ZipArchive& archive, std::string_view part, InflateBudget& budget);

  const Relationship* by_id(std::string_view id) const;
  // The first whose type ends with "/" + kind ("officeDocument", "styles"):
  // the transitional and the strict namespaces differ only before that.
  const Relationship* by_kind(std::string_view kind) const;

 private:
  std::vector<Relationship> all_;
};

// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string relationships_part(std::string_view part);

std::optional<std::string> resolve_target(std::string_view source_part, std::string_view target);

}  // namespace tessaly
