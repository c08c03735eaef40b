#pragma once
// Page texts of read documents in the full-text table, and search over them.
//
// The full-text table cannot index its document column, so every page row
// also has an entry in the side table page_rows (page rowid -> document id,
// indexed by document). Replacing or removing one document's pages then
// touches only its own rows, however large the library is.
//
// Invariant: every row of pages has exactly one page_rows entry, every
// entry names a page that exists, and every page belongs to a document that
// exists. save_reading_pages and delete_pages_of are the only writers of
// pages and keep both tables in step inside one transaction (a reading of a
// document that is gone is refused); ensure_document_store restores the
// invariant at every open for pages written any other way. check_page_rows
// verifies the first two.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

// Creates what the document store adds to the library schema (the page side
// table and a case-blind folder index), brings the side table exactly in
// step with the pages, removes the pages of documents that no longer exist,
// and makes the search excerpt known to the connection. Runs at every open,
// after the schema.
Status ensure_document_store(Connection& conn);

// Fails naming the first page without an entry, or entry without a page
// (for tests: it reads every page).
Status check_page_rows(Connection& conn);

struct PageText {
  std::int64_t page = 0;
  std::string text;
};

template <>
struct RecordFields<PageText> {
  static constexpr std::string_view name = "PageText";
  static constexpr auto fields = std::tuple(field("page", &PageText::page), field("text", &PageText::text));
};

struct SearchHit {
  std::string document_id;
  std::string title;
  std::int64_t page = 0;
  std::string snippet;
};

// A snippet is a few words around each match, but one "word" of a page
// without spaces can be as long as the page: it is written within a note's
// bound.
template <>
struct RecordFields<SearchHit> {
  static constexpr std::string_view name = "SearchHit";
  static constexpr auto fields = std::tuple(
      field("documentId", &SearchHit::document_id, row_name(bound::kId, "A document id")),
      field("title", &SearchHit::title, Bound{bound::kTitle, "A document's title"}), field("page", &SearchHit::page),
      field("snippet", &SearchHit::snippet, Bound{bound::kNote, "A search excerpt"}));
};

// Replaces the document's pages in one transaction: page k is the k-th text
// (from 1), blank texts leave a gap; status becomes "read" unless "filed".
// An id that names no document is refused with "Document not found." and
// nothing is written.
Status save_reading_pages(Store& store, std::string_view id, const std::vector<std::string>& pages,
                          std::string_view method);
// The same write, for a caller that does not wait for its commit
// (Store::commit_derived_then): it keeps its own copy of the reading.
Store::DerivedWrite reading_write(std::string id, std::vector<std::string> pages, std::string method);

// Deletes one document's page rows; the caller holds the lock and a transaction.
Status delete_pages_of(Connection& conn, std::string_view id);

// In page order; empty when the id has no pages.
Result<std::vector<PageText>> document_pages(Store& store, std::string_view id);

using PageVisitor = std::function<void(std::int64_t page, std::string_view text)>;

// The document's pages in page order on a connection the caller has locked,
// read through the side table so that only its own rows are visited. The
// text lies in the database's buffer and is valid only during the call.
Status visit_pages(Connection& conn, std::string_view id, const PageVisitor& visit);

// The same in two steps, for a caller that reads the pages of many
// documents: the statement prepared once, then run for each document (and
// reset after it, so it holds nothing between runs).
Result<Statement> prepare_page_visit(Connection& conn);
Status visit_pages(Statement& stmt, std::string_view id, const PageVisitor& visit);

// The query cut into words at every character that is not a letter or a
// number, each written as a quoted prefix phrase ("word"*). With any, words
// shorter than four characters and stop words give no term.
std::vector<std::string> search_terms(std::string_view query, bool any);

// The most terms a search hands the full-text index. Each term is a prefix
// scan of the index and a phrase that ranking and the excerpt weigh at every
// match, so a pasted page of 100,000 words would otherwise hold the library
// for minutes.
inline constexpr std::size_t kMaxSearchTerms = 64;

// The terms a search runs. Up to kMaxSearchTerms terms are kept as they
// are, repeats included, so every such query ranks as it always has. A
// longer query keeps each distinct term once, at its first place, and the
// first kMaxSearchTerms of those; the rest are ignored. Two terms are the
// same when they differ at most in the case of ASCII letters, which the
// index folds alike (other letters are compared as written, so two terms
// the index would tell apart are never merged).
std::vector<std::string> limit_search_terms(std::vector<std::string> terms);

// The full-text search's one statement, for this module's search and the AI
// bridge's alike: the pages matching the expression bound to ?1, best first,
// at most limit of them, each row's columns named documentId, title, page and
// snippet (an excerpt of about excerpt_tokens tokens, matches marked [[ ]]).
// How the index lays out its rows is known here and nowhere else.
Result<Statement> prepare_page_hits(Connection& conn, int limit, int excerpt_tokens);

// At most 30 hits, best first, with matches marked [[ ]] in the excerpt
// (page_excerpt, documents/page_excerpt.h). A query without terms answers
// empty without touching the database.
Result<std::vector<SearchHit>> search_pages(Store& store, std::string_view query, bool any);

}  // namespace tessaly
