// The search excerpt against FTS5's own snippet: on ordinary pages the two
// must agree byte for byte, window, marks and ellipses alike.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_encode.h"
#include "documents/page_excerpt.h"
#include "documents/pages.h"
#include "library.h"

namespace tessaly {
namespace {

using testing::Library;

class Rng {
 public:
  explicit Rng(std::uint32_t seed) : x_(seed) {}
  std::uint32_t operator()(std::uint32_t n) {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    return x_ % n;
  }

 private:
  std::uint32_t x_;
};

// Words that share prefixes, differ in case and accents, hold letters the
// tokenizer splits apart (Ⓐ is a letter to the query but a separator to the
// index, so "aⒶb" is a phrase of two tokens), or are one token of many bytes.
const std::vector<std::string> kWords = {
    "tax",    "taxes",   "Taxation", "return", "returns", "income", "Income", "April",  "2023",   "2023-04",
    "Müller", "muller",  "café",     "cafe",   "naïve",   "e",      "mail",   "e-mail", "aⒶb",    "a",
    "b",      "東京都",  "Straße",   "x",      "refund",  "total",  "amount", "bank",   "Ⓐ",      "e\u0301t\u00e9",
    "due",    "payment", "card",     "42",     "3.14",    "ok",     "no",     "ID",     "number", "passport",
};

// What goes between words: blanks, sentence ends with and without blanks
// after them (only the former start a sentence), punctuation, line breaks,
// and a NUL byte, after which FTS5 drops the rest of a piece.
const std::vector<std::string> kGaps = {
    " ",  " ",  " ",    "  ",  ", ",    ". ", ".\n", ": ", ":",        ".",  " - ",
    "\n", "\t", "\r\n", ".\t", ":\r\n", " (", ") ",  "\"", " \u2014 ", "; ", std::string("\0 ", 2)};

std::string random_page(Rng& rng) {
  std::string page;
  if (rng(4) == 0) page += kGaps[rng(static_cast<std::uint32_t>(kGaps.size()))];
  const std::uint32_t words = 1 + rng(rng(3) == 0 ? 120 : 30);
  for (std::uint32_t i = 0; i < words; ++i) {
    if (i) page += kGaps[rng(static_cast<std::uint32_t>(kGaps.size()))];
    page += kWords[rng(static_cast<std::uint32_t>(kWords.size()))];
  }
  if (rng(3) == 0) page += kGaps[rng(static_cast<std::uint32_t>(kGaps.size()))];
  return page;
}

std::string random_query(Rng& rng) {
  std::string query;
  for (std::uint32_t i = 0, n = 1 + rng(4); i < n; ++i) {
    if (i) query += ' ';
    query += kWords[rng(static_cast<std::uint32_t>(kWords.size()))];
  }
  return query;
}

// FTS5's snippet and ours for every row the match expression finds.
struct Pair {
  std::int64_t rowid;
  std::string fts5;
  std::string ours;
};

std::vector<Pair> excerpts(Library& lib, const std::string& match, int tokens) {
  return lib.store().with_conn([&](Connection& conn) {
    std::vector<Pair> out;
    auto stmt =
        conn.prepare(fmt::format("select rowid, snippet(pages, 2, '[[', ']]', ' \u2026 ', {0}), page_excerpt(pages, "
                                 "'[[', ']]', ' \u2026 ', {0}) "
                                 "from pages where pages match ?1",
                                 tokens));
    EXPECT_TRUE(stmt) << stmt.error();
    if (!stmt) return out;
    stmt->bind(1, match);
    for (;;) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error() << " for " << match;
      if (!row || !*row) break;
      out.push_back({stmt->int64(0), stmt->text(1), stmt->text(2)});
    }
    return out;
  });
}

std::string match_of(const std::vector<std::string>& terms, bool any) {
  std::string match;
  for (const auto& t : terms) match += (match.empty() ? "" : (any ? " OR " : " ")) + t;
  return match;
}

TEST(PageExcerpt, AgreesWithFtsSnippetOnOrdinaryPages) {
  Library lib;
  auto doc = lib.import("pages.txt", "p");
  std::vector<std::string> pages = {
      "taxes",
      "  tax.  ",
      "Income taxes for 2023 were filed in April. The refund was paid: 42 in total. Tax return done.",
      "One. Two. Three. Four. Five. Six. Seven. Eight. Nine. Ten. Eleven. Twelve. Thirteen. Fourteen. tax",
      "tax one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen tax",
      "Müller's café: naïve e-mail to MULLER about the cafe.",
      "aⒶb a b aⒶb x aⒶb Ⓐ a\u24b6b",
      "東京都 tax 東京都東京都 return",
      std::string("before a NUL tax\0after the NUL tax return", 41),
      "e\u0301t\u00e9 ete ETE",
  };
  Rng rng(20240607);
  while (pages.size() < 400) pages.push_back(random_page(rng));
  ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, pages, "text"));

  std::vector<std::string> queries = {
      "tax", "tax return", "taxes tax", "e mail",      "aⒶb",
      "a b", "東京",       "Müller",    "muller cafe", "ete",
      "x",   "2023 04",    "refund",    "e",           "a tax return refund income April"};
  while (queries.size() < 120) queries.push_back(random_query(rng));

  int compared = 0;
  for (const auto& query : queries) {
    for (bool any : {false, true}) {
      auto terms = search_terms(query, any);
      if (terms.empty()) continue;
      std::string match = match_of(terms, any);
      for (int tokens : {14, 24, 1, 3, 64}) {
        for (const auto& p : excerpts(lib, match, tokens)) {
          ++compared;
          EXPECT_EQ(p.ours, p.fts5) << "query '" << match << "', " << tokens << " tokens, page "
                                    << pages[static_cast<std::size_t>(p.rowid - 1)];
        }
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// The whole search answer is what the statement with FTS5's snippet gives:
// the same hits, in the same order, with the same excerpts.
TEST(PageExcerpt, SearchAnswersAsWithFtsSnippet) {
  Library lib;
  Rng rng(77);
  for (int d = 0; d < 20; ++d) {
    auto doc = lib.import(fmt::format("{}.txt", d), fmt::format("{}", d));
    std::vector<std::string> pages;
    for (int p = 0; p < 15; ++p) pages.push_back(random_page(rng));
    ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, pages, "text"));
  }
  for (int q = 0; q < 60; ++q) {
    std::string query = random_query(rng);
    for (bool any : {false, true}) {
      auto terms = search_terms(query, any);
      if (terms.empty()) continue;
      auto expected = lib.store().with_conn([&](Connection& conn) {
        std::vector<SearchHit> out;
        auto stmt = conn.prepare(
            "select p.document_id, d.title, p.page, snippet(pages, 2, '[[', ']]', ' \u2026 ', 14)\n"
            "                 from pages p join documents d on d.id = p.document_id\n"
            "                 where pages match ?1 order by rank limit 30");
        stmt->bind(1, match_of(terms, any));
        while (*stmt->step()) out.push_back({stmt->text(0), stmt->text(1), stmt->int64(2), stmt->text(3)});
        return out;
      });
      auto got = search_pages(lib.store(), query, any);
      ASSERT_TRUE(got) << got.error();
      ASSERT_EQ(got->size(), expected.size()) << query;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(encode_json((*got)[i]), encode_json(expected[i])) << query << " any=" << any;
      }
    }
  }
}

// Past kExcerptScanTokens tokens a page is read only as far as its first
// match: a match there is shown as FTS5 shows it; a better window further
// on is not looked for.
TEST(PageExcerpt, LongPagesAreLookedAtFromTheirStart) {
  auto filler = [](int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i) out += fmt::format("w{} ", i);
    return out;
  };
  const int scan = kExcerptScanTokens;
  struct Case {
    const char* name;
    std::string page;
    std::string match;
    std::string excerpt;  // empty: FTS5's own snippet
  };
  const Case cases[] = {
      {"one match far beyond the scan", filler(0, scan + 20000) + "needle " + filler(1, 100), "\"needle\"*", ""},
      {"matches only before the scan on a longer page",
       filler(0, 100) + "needle. " + filler(100, 200) + "needle " + filler(300, scan + 10000), "\"needle\"*", ""},
      {"the better window beyond the scan is not looked for",
       filler(0, 100) + "needle " + filler(100, scan + 1000) + "needle haystack " + filler(1, 100),
       "\"needle\"* OR \"haystack\"*",
       " \u2026 w94 w95 w96 w97 w98 w99 [[needle]] w100 w101 w102 w103 w104 w105 w106 \u2026 "},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Long words of two-byte letters before many short ones: the text is read
  // in pieces that end inside those words, which must not change a token.
  for (int at : {0, 9, 20, 33}) {
    for (int letters : {500, 1201, 1203, 1250}) {
      std::string long_word;
      for (int i = 0; i < letters; ++i) long_word += "\u00e9";
      std::string page;
      for (int w = 0; w < 60; ++w) page += (w == at ? std::string("needle") : fmt::format("{}{}", w, long_word)) + " ";
      page += filler(0, 60000);
      all.push_back({"long two-byte words", page, "\"needle\"*", ""});
    }
  }
  for (const auto& c : all) {
    Library lib;
    auto doc = lib.import("long.txt", "l");
    ASSERT_TRUE(save_reading_pages(lib.store(), doc.id, {c.page}, "text"));
    auto rows = excerpts(lib, c.match, 14);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].ours, c.excerpt.empty() ? rows[0].fts5 : c.excerpt) << c.name;
  }
}

}  // namespace
}  // namespace tessaly
