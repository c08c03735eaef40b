/*
 * Reads a named ZIP entry under the caller's InflateBudget and parses it in place with pugixml,
 * choosing how white-space text is kept by the text kind. The archive's failure kinds are mapped
 * onto read results, and a part without a root element is damaged. The namespace helpers find the
 * prefix bound to a URI by walking up the ancestors, and join a prefix and a local name.
 */
#include "readers/xml_part.h"

namespace tessaly {

ReadResult<std::unique_ptr<XmlPart>> read_xml_part(const ZipArchive& archive, std::string_view name,
                                                   InflateBudget& budget, XmlText text_kind) {
  auto text = archive.read(name, budget);
  if (!text) {
    // A missing or unopenable entry is a null part, not an error; too_large keeps its kind; every
    // other kind, encrypted included, ends as damaged.
    switch (text.error().kind) {
      case ZipReadFailure::Kind::unavailable: return nullptr;
      case ZipReadFailure::Kind::too_large: return std::unexpected(ReadFailure::too_large);
      case ZipReadFailure::Kind::unreadable: break;
    }
    return std::unexpected(ReadFailure::damaged);
  }
  auto part = std::make_unique<XmlPart>();
  // The tree points into this string, so the text is moved into the part before it is parsed.
  part->text = std::move(*text);
  unsigned flags = pugi::parse_default | (text_kind == XmlText::mixed
                                              ? pugi::parse_ws_pcdata
                                              : pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata);
  auto parsed = part->document.load_buffer_inplace(part->text.data(), part->text.size(), flags, pugi::encoding_auto);
  // A buffer that parses but holds no element still counts as damaged.
  if (!parsed || !part->root()) return std::unexpected(ReadFailure::damaged);
  return part;
}

std::optional<std::string> namespace_prefix(pugi::xml_node element, std::string_view uri) {
  // The walk stops at the document node, which is not an element.
  for (pugi::xml_node node = element; node.type() == pugi::node_element; node = node.parent()) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      std::string_view name = attribute.name();
      // The value is compared first; the nearest element binding the URI wins.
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
