/*
 * Turns a Word package into page texts. docx_pages wraps read_pages so that running out of memory
 * gives kWordTooLarge. read_pages opens the ZIP, reads kMainPart under an inflate budget, maps
 * each read failure to its message, checks UTF-8, then hands the XML to document_xml_pages. That
 * scanner jumps from tag to tag, appends text to the last page, and starts a new page at each page
 * break; at the end, pages are trimmed and empty ones dropped.
 */
#include "readers/word/word_reader.h"

#include <new>
#include <stdexcept>

#include "core/text.h"
#include "readers/workbooks/compound_file.h"
#include "readers/zip_archive.h"

namespace tessaly {

namespace {

constexpr std::string_view kMainPart = "word/document.xml";
constexpr std::string_view kCellSeparator = " | ";

// When `from` is absent the text is left untouched; otherwise a new string is built in one pass,
// searching on from after each match, so replaced text is never scanned again: "a&lt;b" with
// "&lt;" to "<" gives "a<b".
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (; at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out += to;
    done = at + from.size();
  }
  out.append(text, done);
  text = std::move(out);
}

// Plain substring replacements, "&amp;" last, so "&amp;lt;" gives "&lt;"
// and is not decoded again.
std::string decode_entities(std::string_view raw) {
  std::string text(raw);
  if (text.find('&') == std::string::npos) return text;
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&apos;", "'");
  replace_all(text, "&amp;", "&");
  return text;
}

// The name ends at the first space (U+0020 only) or "/"; an end tag's name is
// empty.
std::string_view tag_name(std::string_view tag) { return tag.substr(0, tag.find_first_of(" /")); }

// Drops a row's trailing cell separator. A line end is added only when the page does not already
// end with one, so several empty paragraphs in a row give one line end.
void end_line(std::string& page) {
  if (page.ends_with(kCellSeparator)) page.resize(page.size() - kCellSeparator.size());
  if (!page.ends_with('\n')) page += '\n';
}

}  // namespace

std::vector<std::string> document_xml_pages(std::string_view xml) {
  // One page from the start, so text before any page break has a page to go to.
  std::vector<std::string> pages(1);
  std::size_t cursor = 0;
  for (;;) {
    std::size_t open = xml.find('<', cursor);
    if (open == std::string_view::npos) break;
    std::size_t close = xml.find('>', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view tag = xml.substr(open + 1, close - open - 1);
    cursor = close + 1;
    std::string_view name = tag_name(tag);
    std::string& page = pages.back();
    // The text runs to the next "</w:t>", or to the end of the XML. The cursor stops at that end
    // tag, which is then scanned as a tag with an empty name and skipped.
    if (name == "w:t" && !tag.ends_with('/')) {
      std::size_t end = xml.find("</w:t>", cursor);
      if (end == std::string_view::npos) end = xml.size();
      page += decode_entities(xml.substr(cursor, end - cursor));
      cursor = end;
    } else if (name == "w:tab") {
      page += '\t';
    } else if (name == "w:br" && tag.find("w:type=\"page\"") != std::string_view::npos) {
      pages.emplace_back();
    } else if (name == "w:br" || name == "w:cr") {
      page += '\n';
    } else if (tag == "/w:tc") {
      page += kCellSeparator;
    } else if (tag == "/w:tr" || tag == "/w:p") {
      end_line(page);
    }
  }
  std::vector<std::string> kept;
  for (auto& page : pages) {
    std::string trimmed = text::trim(page);
    if (!trimmed.empty()) kept.push_back(std::move(trimmed));
  }
  return kept;
}

namespace {

Result<std::vector<std::string>> read_pages(std::span<const std::uint8_t> bytes) {
  auto archive = ZipArchive::open(bytes);
  // Bytes that are no ZIP may still be an encrypted package, which gets its own message.
  if (!archive) return fail(std::string(is_encrypted_package(bytes) ? kWordProtected : kWordNotOpened));
  InflateBudget budget;
  auto xml = archive->read(kMainPart, budget);
  if (!xml) {
    switch (xml.error().kind) {
      case ZipReadFailure::Kind::unavailable:
        return fail(std::string(kWordNoTextPart));
      case ZipReadFailure::Kind::encrypted:
        return fail(std::string(kWordProtected));
      case ZipReadFailure::Kind::too_large:
        return fail(ErrorCode::too_large, std::string(kWordTooLarge));
      case ZipReadFailure::Kind::unreadable:
        break;
    }
    // An unreadable entry is answered with the archive reader's own text.
    return fail(xml.error().text);
  }
  if (!text::valid_utf8(*xml)) return fail(std::string(kWordNotUtf8));
  return document_xml_pages(*xml);
}

}  // namespace

// Memory running out is one more sign of a file too large to read, never the
// end of the process.
Result<std::vector<std::string>> docx_pages(std::span<const std::uint8_t> bytes) {
  try {
    return read_pages(bytes);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail(ErrorCode::too_large, std::string(kWordTooLarge));
}

}  // namespace tessaly
