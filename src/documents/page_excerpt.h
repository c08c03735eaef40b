#pragma once
// The excerpt that a search hit shows: FTS5's snippet, made so that its cost
// no longer grows with the square of a page's matches nor with the page's
// length.
//
//   page_excerpt(pages, open, close, ellipsis, tokens)
//
// answers what snippet(pages, 2, open, close, ellipsis, tokens) answers (the
// same window of the text column, the same marks around each match, the same
// ellipses where the text was cut), for every page whose matches all lie
// within its first kExcerptScanTokens tokens. FTS5's own routine scores every
// match against every other (minutes for a page matching 300,000 times) and
// reads the whole page twice; this one slides one window along the matches
// and reads the stored text only from its start as far as the window needs.
//
// It serves the pages table alone: the text is read from that table's
// content row (pages_content) by the row's rowid.
//
// On a longer page only windows that begin at a match within the first
// kExcerptScanTokens tokens compete (or, when no match lies there, the first
// match's window), so the excerpt costs no more there than on a page of that
// size, whatever the page's length and number of matches.
#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

// How far into a page the excerpt looks for its window: about 400 KB of
// ordinary text, far more than any page of a paper document holds.
inline constexpr int kExcerptScanTokens = 65536;

// Makes page_excerpt known to the connection's full-text tables.
Status register_page_excerpt(Connection& conn);

}  // namespace tessaly
