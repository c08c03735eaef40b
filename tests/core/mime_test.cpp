/*
 * Tests the two ways a MIME type is found: from the last extension of a file name, and from the
 * first bytes of content. A name or content with no known type gives nullopt. A third test checks
 * that the file-kind table lists each extension once, and that each type found by sniffing content
 * is one the table records.
 */
#include "core/mime.h"

#include <gtest/gtest.h>

#include <set>

#include "core/bytes.h"
#include "core/file_kinds.h"

namespace tessaly {
namespace {

TEST(Mime, FromExtension) {
  // Extensions are matched without regard to ASCII case and only in the last path component. A
  // trailing slash is ignored, and a name that is only a dot and an extension, a trailing space, a
  // further suffix, or a ".." gives no type.
  struct Case {
    std::string name;
    std::optional<std::string> mime;
  } cases[] = {
      {"letter.pdf", "application/pdf"},
      {"SCAN.PDF", "application/pdf"},
      {"photo.HEIC", "image/heic"},
      {"notes.md", "text/markdown"},
      {"a.b.JpEg", "image/jpeg"},
      {"mail.eml", "message/rfc822"},
      {"book.xls", "application/vnd.ms-excel"},
      {"book.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"sheet.ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"/home/me/inbox/scan.png", "image/png"},
      {"folder.pdf/", "application/pdf"},
      {".pdf", std::nullopt},
      {"inbox/.pdf", std::nullopt},
      {"pdf", std::nullopt},
      {"letter.", std::nullopt},
      {"letter.pdf.bak", std::nullopt},
      {"letter.pdf ", std::nullopt},
      {"archive.pdf/readme", std::nullopt},
      {"", std::nullopt},
      {"inbox/..", std::nullopt},
      {"letter.pdf/..", std::nullopt},
      // Kinds the page reads by their extension are imported without a type.
      {"scan.tif", std::nullopt},
      {"book.xlsb", std::nullopt},
      {"notes.markdown", std::nullopt},
      // Full lower-casing would not turn these into table entries either.
      {"scan.ＰＤＦ", std::nullopt},
      {"scan.pdf\xff", std::nullopt},
      {"scan.\xc0\xaf", std::nullopt},
  };
  // Each name is tested on its own; the stream message names the case that fails.
  for (const auto& c : cases) EXPECT_EQ(mime_from_extension(c.name), c.mime) << c.name;
}

Bytes bytes_of(std::string_view text) { return to_bytes(text); }

// Each signature needs a minimum length: three bytes for JPEG and four for PDF, while WEBP and
// HEIC need more than their twelve-byte prefixes, so thirteen bytes give image/webp and sixteen
// give image/heic.
TEST(Mime, FromContent) {
  // "RIFF", four zero bytes for the size, then "WEBP": exactly twelve bytes.
  std::string webp12 = std::string("RIFF") + std::string(4, '\0') + "WEBP";
  // Four zero bytes, then "ftyp" and the brand "heic" at offset eight: twelve bytes in all.
  std::string heic12 = std::string(4, '\0') + "ftypheic";
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> mime;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"two bytes of a jpeg", "\xFF\xD8", std::nullopt},
      {"three bytes of a jpeg", "\xFF\xD8\xFF", "image/jpeg"},
      {"three other bytes", "%PD", std::nullopt},
      {"jpeg", "\xFF\xD8\xFF\xE0rest", "image/jpeg"},
      {"four-byte pdf", "%PDF", "application/pdf"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"png", "\x89PNG\r\n\x1a\n", "image/png"},
      {"twelve-byte webp", webp12, std::nullopt},
      {"webp", webp12 + "V", "image/webp"},
      {"twelve-byte heic", heic12, std::nullopt},
      {"heic", heic12 + "....", "image/heic"},
      {"heix", std::string(4, '\0') + "ftypheix....", "image/heic"},
      {"mif1", std::string(4, '\0') + "ftypmif1....", "image/heic"},
      {"other ftyp", std::string(4, '\0') + "ftypisom....", std::nullopt},
      {"riff without webp", "RIFF....WAVEfmt ", std::nullopt},
      {"text", "Dear Sir or Madam,", std::nullopt},
  };
  // Content is passed as Bytes, so the embedded zero bytes of the WEBP and HEIC cases survive.
  for (const auto& c : cases) EXPECT_EQ(sniff_mime(bytes_of(c.content)), c.mime) << c.name;
}

// The page builds its lookups from the same tables: an extension listed twice
// would be read one way here and maybe another there, and a type found from
// content must be one the page reads by its type.
TEST(Mime, TheKindTableNamesEachExtensionOnceAndEverySniffedType) {
  // insert returns false in second for an extension already seen, which is how a duplicate is
  // caught.
  std::set<std::string_view> extensions, recorded_mimes;
  for (const auto& kind : kFileKinds) {
    EXPECT_TRUE(extensions.insert(kind.extension).second) << kind.extension;
    if (kind.recorded) recorded_mimes.insert(kind.mime);
  }
  // A sniffed type must belong to a kind marked recorded; kinds that are not recorded do not
  // count.
  for (const auto& signature : kSignatures) EXPECT_TRUE(recorded_mimes.contains(signature.mime)) << signature.mime;
}

}  // namespace
}  // namespace tessaly
