#pragma once
// The search terms of the bridge's `search` request.
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The query cut at every character that is neither Alphabetic nor of a
// Numeric category; pieces of three or more scalar values, in order and with
// repeats, each as an FTS5 prefix phrase ("piece"*). "tax-return 2023 of
// Müller" gives "tax"*, "return"*, "2023"*, "Müller"*. A query of more than
// kMaxSearchTerms such pieces keeps only its distinct ones, as the document
// search does (limit_search_terms, documents/pages.h).
std::vector<std::string> fts_query_terms(std::string_view query);

}  // namespace tessaly
