#pragma once
// An XML part of a ZIP package, inflated (within the limits of
// zip_archive.h) and parsed with pugixml in place. The memory of the parsed
// tree is taken from the same InflateBudget as the inflated bytes; a tree
// that would pass it fails the read as too_large.
//
// Safety: pugixml processes no DTD. A document type declaration is skipped,
// entities it declares are never expanded (a reference to one stays as
// written) and nothing outside the package is ever fetched; only the five
// predefined entities and numeric references are decoded.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

struct XmlPart {
  std::string text;  // the inflated part; the tree points into it
  pugi::xml_document document;
  pugi::xml_node root() const { return document.document_element(); }
};

enum class XmlText {
  // Elements hold either text or other elements (Office Open XML): an
  // element's text is kept in the element itself, white space alone
  // included (a rich-text run of one space), which makes a smaller tree.
  element_values,
  // Text and elements mix (OpenDocument paragraphs): every piece of text is
  // a node of its own, white space between two spans included.
  mixed,
};

// The parsed part; a null pointer when the package has no such entry (or
// cannot open it), damaged when it cannot be inflated or is not
// well-formed XML.
ReadResult<std::unique_ptr<XmlPart>> read_xml_part(const ZipArchive& archive, std::string_view name,
                                                   InflateBudget& budget, XmlText text_kind);

// The prefix bound to the namespace `uri` ("" for the default namespace) on
// `element` or the nearest of its ancestors that binds it; none when no
// element does.
std::optional<std::string> namespace_prefix(pugi::xml_node element, std::string_view uri);

// "prefix:local", or "local" for the default namespace.
std::string qualified_name(std::string_view prefix, std::string_view local);

}  // namespace tessaly
