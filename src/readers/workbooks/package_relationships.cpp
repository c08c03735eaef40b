/*
 * Reads the relationships part that sits beside a package part and resolves each relationship's
 * internal target to a path inside the package. read builds the ".rels" name with
 * relationships_part, parses that part and checks that its root element is in the relationships
 * namespace. It then keeps every Relationship in file order. by_id and by_kind search that list
 * from the start and return the first match. resolve_target decodes percent escapes, joins a
 * relative target to the source part's folder and applies the path segments.
 */
#include "readers/workbooks/package_relationships.h"

#include "core/encoding.h"
#include "readers/workbooks/xml_part.h"

namespace tessaly {

namespace {

constexpr std::string_view kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";

// Each '%' must start a two-digit escape that from_hex turns into exactly one byte. Otherwise, as
// with a truncated "a%4", the whole target is refused. Every other character is copied as it is.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    auto byte = from_hex(text.substr(i + 1, 2));
    if (!byte || byte->size() != 1) return std::nullopt;
    out += static_cast<char>(byte->front());
    i += 2;
  }
  return out;
}

bool has_scheme(std::string_view target) {
  std::size_t colon = target.find(':');
  return colon != std::string_view::npos && target.find('/') > colon;
}

}  // namespace

std::string relationships_part(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? part : part.substr(slash + 1);
  std::string name(folder);
  name += "_rels/";
  name += file;
  name += ".rels";
  return name;
}

std::optional<std::string> resolve_target(std::string_view source_part, std::string_view target) {
  if (target.empty() || has_scheme(target)) return std::nullopt;
  auto decoded = percent_decoded(target);
  if (!decoded) return std::nullopt;
  std::string path;
  // A leading "/" means the path starts at the package root, so the source folder is not
  // prepended. The empty first segment is dropped below.
  if (decoded->front() != '/') {
    std::size_t slash = source_part.rfind('/');
    if (slash != std::string_view::npos) path = std::string(source_part.substr(0, slash + 1));
  }
  path += *decoded;
  std::vector<std::string_view> segments;
  std::string_view rest = path;
  // Empty and "." segments vanish, and ".." removes the last segment kept. For example,
  // "xl/workbook.xml" with "worksheets/../styles.xml" becomes "xl/styles.xml". Climbing above the
  // root, or ending with no segment, gives no target.
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return std::nullopt;
  std::string resolved;
  for (std::string_view segment : segments) {
    if (!resolved.empty()) resolved += '/';
    resolved += segment;
  }
  return resolved;
}

ReadResult<PackageRelationships> PackageRelationships::read(const ZipArchive& archive, std::string_view part,
                                                            InflateBudget& budget) {
  PackageRelationships out;
  auto xml = read_xml_part(archive, relationships_part(part), budget, XmlText::element_values);
  if (!xml) return std::unexpected(xml.error());
  // A missing relationships part yields an empty set rather than a failure.
  if (!*xml) return out;
  pugi::xml_node root = (*xml)->root();
  auto prefix = namespace_prefix(root, kRelationshipsNamespace);
  // The root must be "Relationships" under whatever prefix the file binds to the namespace.
  if (!prefix || root.name() != qualified_name(*prefix, "Relationships")) return std::unexpected(ReadFailure::damaged);
  const std::string element = qualified_name(*prefix, "Relationship");
  for (pugi::xml_node node : root.children(element.c_str())) {
    Relationship r;
    r.id = node.attribute("Id").value();
    r.type = node.attribute("Type").value();
    // External relationships are still listed, so by_id finds them, but their target stays empty.
    if (std::string_view(node.attribute("TargetMode").value()) != "External") {
      r.target = resolve_target(part, node.attribute("Target").value());
    }
    out.all_.push_back(std::move(r));
  }
  return out;
}

const Relationship* PackageRelationships::by_id(std::string_view id) const {
  for (const auto& r : all_) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

const Relationship* PackageRelationships::by_kind(std::string_view kind) const {
  for (const auto& r : all_) {
    std::string_view type = r.type;
    // The '/' check makes "styles" match a type ending in "/styles" but not one ending in
    // "/xstyles".
    if (type.size() > kind.size() && type.ends_with(kind) && type[type.size() - kind.size() - 1] == '/') return &r;
  }
  return nullptr;
}

}  // namespace tessaly
