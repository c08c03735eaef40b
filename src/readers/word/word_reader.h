#pragma once
// The text of a Word file (a ZIP package), split into pages at hard page
// breaks.
//
// Only the main part "word/document.xml" is read, and not with an XML parser:
// a small tag scanner knows a handful of tags by their names as written ("w:t",
// "w:tab", "w:br", "w:cr" and the end tags "/w:tc", "/w:tr", "/w:p") and skips
// everything else. Its edge cases are its behaviour, and the front end's
// pages depend on them:
//   - every "w:tab" tag adds a tab, tab-stop definitions included;
//   - a break is a page break only when the tag holds w:type="page" exactly
//     so; any other "w:br" or "w:cr" is a line end;
//   - a run's text is decoded for the five named entities, "&amp;" last, and
//     numeric references stay as written;
//   - another namespace prefix than "w" gives no text;
//   - damaged XML is read as far as the rules go; a "<" without a ">" ends it.
// Pages are trimmed of Unicode white space and empty ones dropped.
//
// Limits: the main part inflates to at most 256 MiB (zip_archive.h); past
// that the answer is kWordTooLarge.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kWordNotOpened = "This Word file could not be opened.";
inline constexpr std::string_view kWordNoTextPart = "This Word file has no text part.";
inline constexpr std::string_view kWordNotUtf8 = "The text part is not valid UTF-8.";
inline constexpr std::string_view kWordTooLarge = "This Word file is too large to read.";
inline constexpr std::string_view kWordProtected =
    "This Word file is protected by a password, so its text cannot be read.";

// The page texts in document order, possibly none. Errors: kWordProtected for
// a Word file saved with a password (sealed in an encrypted package, or its
// main part an encrypted ZIP entry); kWordNotOpened for other bytes that are
// no ZIP archive, kWordNoTextPart when the main part is absent or cannot be
// opened, libzip's own text when inflating it fails (a CRC
// mismatch, a damaged stream), kWordNotUtf8, kWordTooLarge.
Result<std::vector<std::string>> docx_pages(std::span<const std::uint8_t> bytes);

// The scan alone, over the text of the main part.
std::vector<std::string> document_xml_pages(std::string_view xml);

}  // namespace tessaly
