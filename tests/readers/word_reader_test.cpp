// The Word reader: the tag scanner's rules on document.xml snippets, and the
// package errors around it.
#include <gtest/gtest.h>

#include "readers/word/word_reader.h"
#include "readers/zip_archive.h"
#include "xls_writer.h"
#include "zip_builder.h"

namespace tessaly {
namespace {

using testing::zip_of;
using Pages = std::vector<std::string>;

// Wraps one document.xml body in the smallest package these cases need, with a content-types part
// beside it. The body goes in as given, with no w:document root around it, so each case feeds the
// tag scanner a bare snippet.
Result<Pages> pages_of(const std::string& xml) {
  return docx_pages(zip_of({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", xml}}));
}

// The label is printed when a case fails. Each expected page is one string whose lines are joined
// by newlines. An empty list means the document yields no pages at all, not one empty page.
struct Case {
  const char* what;
  std::string xml;
  Pages pages;
};

// Only a start tag written exactly as "<w:name>" acts: attributes, a tab or newline after the
// name, or another prefix switch it off. A page break needs w:type="page" in double quotes with
// nothing around "="; any other w:br is a line break. &amp; is decoded after the other entities,
// so "&amp;lt;" comes out as "&lt;" rather than "<".
const Case kCases[] = {
    {"two paragraphs", "<w:p><w:r><w:t>A</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t></w:r></w:p>", {"A\nB"}},
    {"empty paragraphs add no blank line", "<w:p><w:t>A</w:t></w:p><w:p/><w:p></w:p><w:p><w:t>B</w:t></w:p>", {"A\nB"}},
    {"two line breaks do", "<w:p><w:t>A</w:t><w:br/><w:br/><w:t>B</w:t></w:p>", {"A\n\nB"}},
    {"a row of one-paragraph cells",
     "<w:tr><w:tc><w:p><w:t>A</w:t></w:p></w:tc><w:tc><w:p><w:t>B</w:t></w:p></w:tc></w:tr><w:p><w:t>C</w:t></w:p>",
     {"A\n | B\nC"}},
    {"a row of cells without paragraphs",
     "<w:tr><w:tc><w:t>A</w:t></w:tc><w:tc><w:t>B</w:t></w:tc></w:tr><w:t>C</w:t>",
     {"A | B\nC"}},
    {"start tags with attributes do nothing", "<w:p w:rsidR=\"1\"><w:tc w:x=\"1\"><w:tr><w:t>A</w:t>", {"A"}},
    {"a page break", "<w:p><w:t>A</w:t></w:p><w:p><w:r><w:br w:type=\"page\"/></w:r><w:t>B</w:t></w:p>", {"A", "B"}},
    {"two page breaks leave no empty page",
     "<w:t>A</w:t><w:br w:type=\"page\"/><w:br w:type=\"page\"/><w:t>B</w:t>",
     {"A", "B"}},
    {"page break attribute among others",
     "<w:t>A</w:t><w:br w:clear=\"all\" w:type=\"page\"/><w:t>B</w:t>",
     {"A", "B"}},
    {"single quotes make a line break", "<w:t>A</w:t><w:br w:type='page'/><w:t>B</w:t>", {"A\nB"}},
    {"spaces around = make a line break", "<w:t>A</w:t><w:br w:type = \"page\"/><w:t>B</w:t>", {"A\nB"}},
    {"column and text-wrapping breaks",
     "<w:t>A</w:t><w:br w:type=\"column\"/><w:t>B</w:t><w:cr/><w:t>C</w:t>",
     {"A\nB\nC"}},
    {"soft page breaks are ignored", "<w:t>A</w:t><w:lastRenderedPageBreak/><w:t>B</w:t>", {"AB"}},
    {"every w:tab adds a tab, tab stops included",
     "<w:p><w:t>X</w:t></w:p><w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>"
     "<w:t>A</w:t><w:tab/><w:t>B</w:t></w:p>",
     {"X\n\tA\tB"}},
    {"entities, &amp; last",
     "<w:t>&lt;&gt; &quot;x&quot; &apos;y&apos; &amp;lt; &amp;amp;</w:t>",
     {"<> \"x\" 'y' &lt; &amp;"}},
    {"numeric and unknown references stay", "<w:t>&#169; &#xA9; &nbsp;</w:t>", {"&#169; &#xA9; &nbsp;"}},
    {"spaces inside runs stay, the page's ends go",
     "<w:t xml:space=\"preserve\">  A </w:t><w:t xml:space=\"preserve\"> B  </w:t>",
     {"A  B"}},
    {"no-break spaces are trimmed as white space", "<w:t>\u00a0A\u00a0</w:t><w:t>\u3000</w:t>", {"A"}},
    {"deleted text and field codes are not read",
     "<w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:del><w:r><w:delText>old</w:delText></w:r></w:del>"
     "<w:r><w:instrText>PAGE</w:instrText></w:r>",
     {"new"}},
    {"text boxes in alternative content come twice",
     "<mc:Choice><w:txbxContent><w:p><w:t>T</w:t></w:p></w:txbxContent></mc:Choice>"
     "<mc:Fallback><w:txbxContent><w:p><w:t>T</w:t></w:p></w:txbxContent></mc:Fallback>",
     {"T\nT"}},
    {"a text element without its end takes the rest", "<w:t>A</w:t><w:t>B<w:p/>C", {"AB<w:p/>C"}},
    {"a self-closing text element adds nothing", "<w:t/><w:t>A</w:t>", {"A"}},
    {"another prefix gives no text", "<x:p><x:r><x:t>A</x:t></x:r></x:p>", {}},
    {"names are cut at a space only", "<w:t\txml:space=\"preserve\">A</w:t><w:t\n>B</w:t>", {}},
    {"a '<' without '>' ends the scan", "<w:t>A</w:t><w:p", {"A"}},
    {"a '>' inside a tag's text counts as its end", "<w:t a=\">\">B</w:t>", {"\">B"}},
    {"no text at all", "<?xml version=\"1.0\"?><w:document><w:body><w:p/></w:body></w:document>", {}},
};

// Each case's package error is reported under its label. ASSERT_TRUE returns from the test at the
// first such error, while a wrong result only marks that case.
TEST(WordReader, ScannerRules) {
  for (const auto& c : kCases) {
    auto pages = pages_of(c.xml);
    ASSERT_TRUE(pages.has_value()) << c.what << ": " << pages.error();
    EXPECT_EQ(*pages, c.pages) << c.what;
  }
}

TEST(WordReader, PackageErrors) {
  const std::string xml = "<w:p><w:t>some text that a reader would want to see</w:t></w:p>";
  // Bytes that are no ZIP at all and no bytes at all both give kWordNotOpened.
  EXPECT_EQ(docx_pages(to_bytes("plain text, not a zip")).error(), kWordNotOpened);
  EXPECT_EQ(docx_pages(Bytes{}).error(), kWordNotOpened);
  // A workbook is a ZIP package too, without the Word part.
  EXPECT_EQ(docx_pages(zip_of({{"xl/workbook.xml", "<workbook/>"}})).error(), kWordNoTextPart);
  // Part names are matched with their case, so "Word/Document.xml" is not the text part.
  EXPECT_EQ(docx_pages(zip_of({{"Word/Document.xml", xml}})).error(), kWordNoTextPart);

  // A stored part whose bytes changed: libzip's own text for its CRC.
  Bytes stored = zip_of({{"word/document.xml", xml, false}});
  // "would want" and "would like" have the same length, so the stored entry keeps its sizes and
  // only its checksum disagrees. The error text is the archive library's, passed through as is.
  EXPECT_EQ(docx_pages(testing::patched(stored, "would want", "would like")).error(), "CRC error");
  // A deflated part whose stream is damaged: libzip's own text for zlib.
  Bytes deflated = zip_of({{"word/document.xml", std::string(4000, 'x') + xml}});
  // first_entry_data gives the offset of the entry's data. The loop below flips eight bytes
  // starting two bytes into it, which damages the deflated stream itself.
  std::size_t data = testing::first_entry_data(deflated);
  for (std::size_t i = 0; i < 8; ++i) deflated[data + 2 + i] ^= 0x55;
  auto damaged = docx_pages(deflated);
  ASSERT_FALSE(damaged.has_value());
  // The exact text of a stream error is left open: it must only be neither of the reader's own
  // package errors.
  EXPECT_NE(damaged.error(), kWordNoTextPart);
  EXPECT_NE(damaged.error(), kWordNotOpened);

  // A lone 0xE9 byte followed by '<' is not a valid UTF-8 sequence, so the part is refused as not
  // UTF-8.
  EXPECT_EQ(pages_of("<w:t>caf\xe9</w:t>").error(), kWordNotUtf8);
}

// A Word file saved with a password is sealed in an encrypted package; one
// zipped with a password has its parts encrypted. Either says so.
TEST(WordReader, ProtectedWordFilesSaySo) {
  // A compound file holding these two streams, whatever their bytes, is enough to be answered as
  // protected.
  const Bytes sealed =
      testing::xls::compound_file_of({{"EncryptionInfo", Bytes(64, 4)}, {"EncryptedPackage", Bytes(512, 7)}});
  EXPECT_EQ(docx_pages(sealed).error(), kWordProtected);
  // A ZIP entry flagged as encrypted also gives kWordProtected rather than a read or checksum
  // error.
  EXPECT_EQ(docx_pages(zip_of({{.name = "word/document.xml", .content = "<w:t>x</w:t>", .encrypted = true}})).error(),
            kWordProtected);
  // A compound file that is no encrypted package (an old .doc) is only unreadable.
  EXPECT_EQ(docx_pages(testing::xls::compound_file_of({{"WordDocument", Bytes(512, 1)}})).error(), kWordNotOpened);
}

TEST(WordReader, PartPastTheCapIsTooLarge) {
  // The part declares 100 bytes; the running count finds it too large.
  Bytes lying =
      zip_of({{.name = "word/document.xml", .content = " ", .repeat = kMaxPartBytes + 1, .declared_size = 100}});
  // The header's small declared size passes any check made before inflating. The error comes only
  // once more than kMaxPartBytes have been counted.
  auto pages = docx_pages(lying);
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(pages.error(), kWordTooLarge);
  // Both the code and the text are checked, so a size limit stays distinct from damage.
  EXPECT_EQ(pages.error().code, ErrorCode::too_large);
}

}  // namespace
}  // namespace tessaly
