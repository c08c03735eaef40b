#pragma once
// The kinds of file the library knows, registered once: each extension with
// its type (mime) and how its text is read, and the magic bytes that name a
// type from a file's content. core/mime.h answers from these tables, and the
// page reads the same tables from its generated types
// (web/src/api/generated.ts), so the two sides cannot know different kinds.
#include <array>
#include <cstddef>
#include <string_view>

namespace tessaly {

// How a kind's text is read, spelled as the page spells it.
namespace reading {
inline constexpr std::string_view pdf = "pdf";
inline constexpr std::string_view image = "image";
inline constexpr std::string_view docx = "docx";
inline constexpr std::string_view sheets = "sheets";
inline constexpr std::string_view text = "text";
}  // namespace reading

struct FileKind {
  std::string_view extension;  // lower case, without the dot
  std::string_view mime;       // empty: known by its extension only
  std::string_view reading;    // one of reading::
  // An import records the mime of a file with this extension. Files of the
  // other extensions have always been kept without a type, and the page
  // reads them by their extension.
  bool recorded;
};

inline constexpr FileKind kFileKinds[] = {
    {"pdf", "application/pdf", reading::pdf, true},
    {"png", "image/png", reading::image, true},
    {"jpg", "image/jpeg", reading::image, true},
    {"jpeg", "image/jpeg", reading::image, true},
    {"heic", "image/heic", reading::image, true},
    {"webp", "image/webp", reading::image, true},
    {"heif", "image/heif", reading::image, false},
    {"avif", "image/avif", reading::image, false},
    {"tif", "image/tiff", reading::image, false},
    {"tiff", "image/tiff", reading::image, false},
    {"gif", "image/gif", reading::image, false},
    {"bmp", "image/bmp", reading::image, false},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", reading::docx, true},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", reading::sheets, true},
    {"xls", "application/vnd.ms-excel", reading::sheets, true},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet", reading::sheets, true},
    {"xlsb", "", reading::sheets, false},
    {"md", "text/markdown", reading::text, true},
    {"txt", "text/plain", reading::text, true},
    {"eml", "message/rfc822", reading::text, true},
    {"csv", "text/csv", reading::text, true},
    {"json", "application/json", reading::text, false},
    {"xml", "application/xml", reading::text, false},
    {"text", "", reading::text, false},
    {"markdown", "", reading::text, false},
    {"tsv", "", reading::text, false},
    {"log", "", reading::text, false},
    {"ics", "", reading::text, false},
    {"vcf", "", reading::text, false},
};

// Bytes a content holds at an offset.
struct Magic {
  std::size_t at = 0;
  std::string_view bytes;  // empty: no second part
};

// A type named by its content: every part matches, and the content has at
// least `least` bytes. The first signature that matches names the type.
struct Signature {
  std::string_view mime;
  std::size_t least;
  std::array<Magic, 2> parts;
};

// The container types ask for thirteen bytes though they read twelve: the
// types already stored in libraries were found that way.
inline constexpr Signature kSignatures[] = {
    {"image/jpeg", 3, {{{0, "\xFF\xD8\xFF"}}}},
    {"application/pdf", 4, {{{0, "%PDF"}}}},
    {"image/png", 4, {{{0, "\x89PNG"}}}},
    {"image/webp", 13, {{{0, "RIFF"}, {8, "WEBP"}}}},
    {"image/heic", 13, {{{4, "ftyp"}, {8, "mif1"}}}},
    {"image/heic", 13, {{{4, "ftyp"}, {8, "heic"}}}},
    {"image/heic", 13, {{{4, "ftyp"}, {8, "heix"}}}},
};

// The method a reading is saved with (save_reading), which says how its
// pages were found.
namespace reading_method {
inline constexpr std::string_view pdf = "pdf";
inline constexpr std::string_view pdf_recognised = "pdf-ocr";  // a PDF some of whose pages were scans
inline constexpr std::string_view recognised = "ocr";          // an image's text, recognised
inline constexpr std::string_view docx = "docx";
inline constexpr std::string_view sheets = "sheets";
inline constexpr std::string_view text = "text";
}  // namespace reading_method

// A reading some of whose pages came from text recognition: another
// computer reads it again rather than take its pages.
constexpr bool read_by_recognition(std::string_view method) {
  return method == reading_method::recognised || method == reading_method::pdf_recognised;
}

}  // namespace tessaly
