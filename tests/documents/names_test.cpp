// Pure text rules: titles from file names, search terms, names of the files
// the import stores.
#include <gtest/gtest.h>

#include "documents/names.h"
#include "documents/pages.h"

namespace tessaly {
namespace {

TEST(TitleFromFileName, Cases) {
  // The title comes from the last path component with its final suffix cut. Underscores, hyphens
  // and runs of any Unicode white space become single spaces, and only the first letter is
  // upper-cased, with full case mapping. A dotfile, or a name with no letters or digits, comes
  // back unchanged, suffix and all.
  struct Case {
    std::string name, title;
  } cases[] = {
      {"tax_return-final.pdf", "Tax return final"},
      {"archive.tar.gz", "Archive.tar"},
      {"notes_2024.txt", "Notes 2024"},
      {"notes.", "Notes"},
      {"  two   words .txt", "Two words"},
      {"\xC3\xA9"
       "clair.jpg",
       "\xC3\x89"
       "clair"},  // éclair -> Éclair
      {"\xC3\x9F"
       "ig.txt",
       "SSig"},  // ß upper-cases to SS
      {"___.pdf", "___.pdf"},
      {"- -.pdf", "- -.pdf"},
      {".env", ".env"},
      {"", ""},
      {"dir/sub/report.pdf", "Report"},
      {"lower Case", "Lower Case"},
      {"tab\tand\xE2\x80\x83"
       "em.txt",
       "Tab and em"},  // U+2003 is white space
  };
  for (const auto& c : cases) EXPECT_EQ(title_from_file_name(c.name), c.title) << c.name;
}

TEST(ImportNames, LastComponentAndSuffix) {
  // Case is kept, and a trailing slash or dot is passed over. A path ending in .., the root, an
  // empty path or a name that is not UTF-8 falls back to file.
  EXPECT_EQ(import_file_name("/a/b/SCAN.PDF"), "SCAN.PDF");
  EXPECT_EQ(import_file_name("/a/b/"), "b");
  EXPECT_EQ(import_file_name("/a/b/."), "b");
  EXPECT_EQ(import_file_name("/a/.."), "file");
  EXPECT_EQ(import_file_name("/"), "file");
  EXPECT_EQ(import_file_name(""), "file");
  EXPECT_EQ(import_file_name("/x/\xff\xfe.pdf"), "file");

  // The suffix is lower-cased, a dotfile has none, and a bare trailing dot is kept as a dot. Bad
  // bytes matter only inside the suffix itself.
  EXPECT_EQ(stored_suffix("/a/SCAN.PDF"), ".pdf");
  EXPECT_EQ(stored_suffix("/a/.pdf"), "");
  EXPECT_EQ(stored_suffix("/a/notes."), ".");
  EXPECT_EQ(stored_suffix("/a/noext"), "");
  EXPECT_EQ(stored_suffix("/a/\xff.PDF"), ".pdf");
  EXPECT_EQ(stored_suffix("/a/x.\xff"), "");
}

TEST(SearchTerms, Cases) {
  using V = std::vector<std::string>;
  // Every term is quoted and given a prefix star, so OR and NOT stay plain words and punctuation
  // only splits words. With any set, short words such as tax, ID, 03 or e are dropped, and so are
  // common question words such as what or Dónde, which can leave no term at all.
  struct Case {
    std::string query;
    bool any;
    V terms;
  } cases[] = {
      {"Passport number", false, {"\"Passport\"*", "\"number\"*"}},
      {"where is my ID card", true, {"\"card\"*"}},
      {"D\xC3\xB3nde est\xC3\xA1 mi pasaporte", true, {"\"est\xC3\xA1\"*", "\"pasaporte\"*"}},
      {"e-mail: \"x\"", false, {"\"e\"*", "\"mail\"*", "\"x\"*"}},
      {"e-mail: \"x\"", true, {"\"mail\"*"}},
      {"2024/03", false, {"\"2024\"*", "\"03\"*"}},
      {"2024/03", true, {"\"2024\"*"}},
      {"what is the tax", true, {}},
      {"Cu\xC3\xA1ndo", true, {}},
      {"Stra\xC3\x9F"
       "e",
       false,
       {"\"Stra\xC3\x9F"
        "e\"*"}},
      {"tax OR NOT", false, {"\"tax\"*", "\"OR\"*", "\"NOT\"*"}},
      {"  ?! ", false, {}},
      {"", false, {}},
      {"\xC2\xBD"
       "x",
       false,
       {"\"\xC2\xBD"
        "x\"*"}},  // ½ is a number
  };
  for (const auto& c : cases) EXPECT_EQ(search_terms(c.query, c.any), c.terms) << c.query << " any=" << c.any;
}

TEST(SearchTerms, LongQueriesKeepTheirFirstDistinctTerms) {
  using V = std::vector<std::string>;
  auto numbered = [](int from, int count) {
    V out;
    for (int i = from; i < from + count; ++i) out.push_back("\"w" + std::to_string(i) + "\"*");
    return out;
  };
  auto join = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  V tax_repeated;
  for (int i = 0; i < 40; ++i) tax_repeated.push_back(i % 2 ? "\"TAX\"*" : "\"tax\"*");
  const V accented = {"\"M\xC3\xBCller\"*", "\"m\xC3\xBCller\"*", "\"M\xC3\x9CLLER\"*"};
  // In the last case, 6 accented terms plus 60 numbered ones make 66, which is past 64, so repeats
  // go. Müller and müller differ only in ASCII case and fold together, while MÜLLER differs in its
  // ü and stays, leaving 62 terms.
  struct Case {
    const char* what;
    V terms;
    V kept;
  } cases[] = {
      {"64 terms stay as they are, repeats and all", join(numbered(0, 60), numbered(0, 4)),
       join(numbered(0, 60), numbered(0, 4))},
      {"past 64, each distinct term once", join(numbered(0, 60), numbered(0, 10)), numbered(0, 60)},
      {"the first 64 distinct terms", numbered(0, 100), numbered(0, 64)},
      {"ASCII case alone makes no new term",
       join(join(tax_repeated, tax_repeated), {"\"refund\"*"}),
       {"\"tax\"*", "\"refund\"*"}},
      {"other letters count as written", join(join(accented, accented), numbered(0, 60)),
       join({"\"M\xC3\xBCller\"*", "\"M\xC3\x9CLLER\"*"}, numbered(0, 60))},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_search_terms(c.terms), c.kept) << c.what;
}

}  // namespace
}  // namespace tessaly
