#include "readers/workbooks/xml_part.h"

#include <cstdlib>

namespace tessaly {

namespace {

// The tree a part parses into can be many times the part itself (four bytes
// of "<x/>" make a node of sixty-four), so what the parser allocates counts
// against the same budget as the bytes inflated. The parser takes its memory
// through these functions everywhere in the process; only a parse inside
// read_xml_part has a budget on its thread, and past it the allocation fails,
// which the parser reports as out of memory.
thread_local std::uint64_t* tree_budget = nullptr;

void* allocate_tree(std::size_t size) {
  if (tree_budget) {
    if (size > *tree_budget) return nullptr;
    *tree_budget -= size;
  }
  return std::malloc(size);
}

void free_tree(void* p) { std::free(p); }

[[maybe_unused]] const bool tree_allocation_counted =
    (pugi::set_memory_management_functions(allocate_tree, free_tree), true);

struct TreeCharge {
  explicit TreeCharge(std::uint64_t& left) { tree_budget = &left; }
  ~TreeCharge() { tree_budget = nullptr; }
};

// Every element of the part becomes a node of the tree, 64 bytes each with
// the parser as Debian builds it, so the elements alone can tell that a
// tree will not fit before any of it is built: a part of 250 MiB of "<x/>"
// is refused after one look at its bytes instead of after a GiB of nodes.
// Markup inside comments and character data is no element and is skipped.
constexpr std::uint64_t kBytesPerElement = 64;

std::uint64_t element_count(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    if (rest.starts_with("!--")) {
      at = text.find("-->", at);
    } else if (rest.starts_with("![CDATA[")) {
      at = text.find("]]>", at);
    } else if (!rest.empty() && rest.front() != '/' && rest.front() != '!' && rest.front() != '?') {
      ++count;
    }
    if (at == std::string_view::npos) break;
  }
  return count;
}

}  // namespace

ReadResult<std::unique_ptr<XmlPart>> read_xml_part(const ZipArchive& archive, std::string_view name,
                                                   InflateBudget& budget, XmlText text_kind) {
  auto text = archive.read(name, budget);
  if (!text) {
    switch (text.error().kind) {
      case ZipReadFailure::Kind::unavailable:
        return nullptr;
      case ZipReadFailure::Kind::too_large:
        return std::unexpected(ReadFailure::too_large);
      case ZipReadFailure::Kind::encrypted:
        return std::unexpected(ReadFailure::password);
      case ZipReadFailure::Kind::unreadable:
        break;
    }
    return std::unexpected(ReadFailure::damaged);
  }
  auto part = std::make_unique<XmlPart>();
  part->text = std::move(*text);
  unsigned flags =
      pugi::parse_default |
      (text_kind == XmlText::mixed ? pugi::parse_ws_pcdata : pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata);
  if (element_count(part->text) > budget.left / kBytesPerElement) return std::unexpected(ReadFailure::too_large);
  pugi::xml_parse_result parsed;
  {
    TreeCharge charge(budget.left);
    parsed = part->document.load_buffer_inplace(part->text.data(), part->text.size(), flags, pugi::encoding_auto);
  }
  if (parsed.status == pugi::status_out_of_memory) return std::unexpected(ReadFailure::too_large);
  if (!parsed || !part->root()) return std::unexpected(ReadFailure::damaged);
  return part;
}

std::optional<std::string> namespace_prefix(pugi::xml_node element, std::string_view uri) {
  for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent()) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      std::string_view name = attribute.name();
      if (uri != attribute.value()) continue;
      if (name == "xmlns") return std::string();
      if (name.starts_with("xmlns:")) return std::string(name.substr(6));
    }
  }
  return std::nullopt;
}

std::string qualified_name(std::string_view prefix, std::string_view local) {
  if (prefix.empty()) return std::string(local);
  std::string name(prefix);
  name += ':';
  name += local;
  return name;
}

}  // namespace tessaly
