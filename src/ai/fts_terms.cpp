#include "ai/fts_terms.h"

#include "documents/pages.h"
#include "core/text.h"

namespace tessaly {

std::vector<std::string> fts_query_terms(std::string_view query) {
  // The document search cuts words by the same rule; with every word kept it
  // gives them as "word"* already, so only the length rule is ours.
  std::vector<std::string> terms = search_terms(query, false);
  std::erase_if(terms, [](const std::string& term) {
    return text::code_points(std::string_view(term).substr(1, term.size() - 3)) < 3;
  });
  return limit_search_terms(std::move(terms));
}

}  // namespace tessaly
