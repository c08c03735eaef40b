#include "documents/pages.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include <unordered_set>

#include <fmt/format.h>

#include "core/text.h"
#include "documents/document.h"
#include "documents/page_excerpt.h"
#include "store/columns.h"

namespace tessaly {

namespace {

constexpr std::array<std::string_view, 82> kStopWords = {
    "hello", "hola",  "thanks", "thank",  "gracias", "please", "there",  "here",   "what",   "when",   "where", "which",
    "while", "whom",  "whose",  "that",   "this",    "these",  "those",  "have",   "does",   "with",   "from",  "into",
    "about", "your",  "yours",  "mine",   "they",    "them",   "their",  "then",   "than",   "were",   "been",  "being",
    "would", "could", "should", "will",   "shall",   "some",   "much",   "many",   "more",   "most",   "also",  "just",
    "only",  "very",  "like",   "want",   "need",    "know",   "tell",   "show",   "give",   "find",   "make",  "okay",
    "cual",  "cuál",  "cuando", "cuándo", "donde",   "dónde",  "como",   "cómo",   "para",   "esta",   "este",  "esto",
    "estos", "estas", "tengo",  "tiene",  "sobre",   "dime",   "quiero", "puedes", "buenas", "buenos",
};

bool is_stop_word(std::string_view word) {
  std::string low = text::lower(word);
  return std::find(kStopWords.begin(), kStopWords.end(), low) != kStopWords.end();
}

}  // namespace

Status ensure_document_store(Connection& conn) {
  if (auto r = register_page_excerpt(conn); !r) return r;
  if (auto r = conn.exec(
          "create table if not exists page_rows (page_rowid integer primary key, document_id text not null);\n"
          "create index if not exists page_rows_document on page_rows(document_id);\n"
          "create index if not exists folders_lookup on folders(area collate nocase, name collate nocase);");
      !r)
    return r;
  // The side table is brought exactly in step with the full-text table,
  // whatever wrote pages before (a library from before the side table, an
  // older version, a crash of another program): every page gets its entry
  // and no entry outlives its page. The full-text table's own size table
  // holds one small row per page, so its rowids are compared without
  // reading a page's text; a missing entry reads one page by rowid.
  //
  // Then the pages of documents that no longer exist go, with their index
  // entries: a removed paper's text must not stay readable or searchable,
  // whatever left it behind (an older version saved a reading that came
  // after the removal). Found through the side table, so no page's text is
  // read.
  return conn.exec(
      "insert into page_rows (page_rowid, document_id)\n"
      "  select d.id, (select p.document_id from pages p where p.rowid = d.id) from pages_docsize d\n"
      "  where not exists (select 1 from page_rows r where r.page_rowid = d.id);\n"
      "delete from page_rows\n"
      "  where not exists (select 1 from pages_docsize d where d.id = page_rows.page_rowid);\n"
      "delete from pages where rowid in (select r.page_rowid from page_rows r\n"
      "  where not exists (select 1 from documents d where d.id = r.document_id));\n"
      "delete from page_rows\n"
      "  where not exists (select 1 from documents d where d.id = page_rows.document_id);");
}

Status check_page_rows(Connection& conn) {
  auto stmt = conn.prepare(
      "select 'page ' || p.rowid || ' of ' || p.document_id || ' has no entry' from pages p\n"
      "  where not exists (select 1 from page_rows r where r.page_rowid = p.rowid and r.document_id = p.document_id)\n"
      "union all\n"
      "select 'entry ' || r.page_rowid || ' of ' || r.document_id || ' has no page' from page_rows r\n"
      "  where not exists (select 1 from pages p where p.rowid = r.page_rowid and p.document_id = r.document_id)\n"
      "limit 1");
  if (!stmt) return fail(stmt.error());
  auto broken = read_optional(*stmt, [](ColumnReader& c) { return c.text(); });
  if (!broken) return fail(broken.error());
  if (*broken) return fail(**broken);
  return ok();
}

Status delete_pages_of(Connection& conn, std::string_view id) {
  auto rows = conn.prepare_kept("select page_rowid from page_rows where document_id = ?1");
  if (!rows) return fail(rows.error());
  rows->bind(1, id);
  auto rowids = read_rows(*rows, [](ColumnReader& c) { return c.int64(); });
  if (!rowids) return fail(rowids.error());
  if (!rowids->empty()) {
    // The document id is checked too, so a stale entry can never take
    // another document's page with it.
    auto del = conn.prepare_kept("delete from pages where rowid = ?1 and document_id = ?2");
    if (!del) return fail(del.error());
    for (auto rowid : *rowids) {
      del->bind(1, rowid).bind(2, id);
      if (auto r = del->run_then_reset(); !r) return r;
    }
  }
  auto forget = conn.prepare_kept("delete from page_rows where document_id = ?1");
  if (!forget) return fail(forget.error());
  forget->bind(1, id);
  return forget->run();
}

namespace {

Status write_reading(Connection& conn, std::string_view id, const std::vector<std::string>& pages,
                     std::string_view method) {
  // The document's row first: a reading of a document that is gone (removed
  // while it was being read) is refused before any page is written, so no
  // page outlives its document.
  auto update = conn.prepare_kept(
      "update documents set status = case when status = 'filed' then 'filed' else 'read' end, "
      "text_method = ?2, page_count = ?3 where id = ?1");
  if (!update) return fail(update.error());
  update->bind(1, id).bind(2, method).bind(3, static_cast<std::int64_t>(pages.size()));
  if (auto r = update->run(); !r) return r;
  if (conn.changes() == 0) return fail(ErrorCode::not_found, std::string(kDocumentNotFound));
  if (auto r = delete_pages_of(conn, id); !r) return r;
  auto insert = conn.prepare_kept("insert into pages (document_id, page, text) values (?1, ?2, ?3)");
  if (!insert) return fail(insert.error());
  auto track = conn.prepare_kept("insert or replace into page_rows (page_rowid, document_id) values (?1, ?2)");
  if (!track) return fail(track.error());
  std::int64_t number = 0;
  for (const auto& page : pages) {
    ++number;
    if (text::is_blank(page)) continue;
    insert->bind(1, id).bind(2, number).bind(3, page);
    if (auto r = insert->run_then_reset(); !r) return r;
    track->bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(conn.handle()))).bind(2, id);
    if (auto r = track->run_then_reset(); !r) return r;
  }
  return ok();
}

}  // namespace

Status save_reading_pages(Store& store, std::string_view id, const std::vector<std::string>& pages,
                          std::string_view method) {
  // A reading is made again from the stored file: when a power cut loses
  // its commit, the document is still "new" and the window reads it again at
  // the next start. So it is a derived write: committed without waiting for
  // the disk, with the readings other reading threads save meanwhile.
  return store.commit_derived([&](Connection& conn) { return write_reading(conn, id, pages, method); });
}

Store::DerivedWrite reading_write(std::string id, std::vector<std::string> pages, std::string method) {
  return [id = std::move(id), pages = std::move(pages), method = std::move(method)](Connection& conn) {
    return write_reading(conn, id, pages, method);
  };
}

Result<std::vector<PageText>> document_pages(Store& store, std::string_view id) {
  std::vector<PageText> out;
  auto visited = store.with_conn([&](Connection& conn) {
    return visit_pages(conn, id, [&](std::int64_t page, std::string_view text) {
      out.push_back(PageText{page, std::string(text)});
    });
  });
  if (!visited) return fail(visited.error());
  return out;
}

Status visit_pages(Connection& conn, std::string_view id, const PageVisitor& visit) {
  auto stmt = prepare_page_visit(conn);
  if (!stmt) return fail(stmt.error());
  return visit_pages(*stmt, id, visit);
}

Result<Statement> prepare_page_visit(Connection& conn) {
  return conn.prepare(
      "select p.page, p.text from page_rows r join pages p on p.rowid = r.page_rowid "
      "where r.document_id = ?1 and p.document_id = ?1 order by p.page");
}

Status visit_pages(Statement& stmt, std::string_view id, const PageVisitor& visit) {
  stmt.bind(1, id);
  Status done = ok();
  for (;;) {
    auto row = stmt.step();
    if (!row) {
      done = fail(row.error());
      break;
    }
    if (!*row) break;
    if (stmt.column_type(0) != SQLITE_INTEGER || stmt.column_type(1) != SQLITE_TEXT) {
      // The strict reader gives the error in its own words.
      ColumnReader c(stmt);
      c.int64();
      c.text();
      done = c.status();
      break;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.handle(), 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt.handle(), 1));
    visit(stmt.int64(0), std::string_view(text ? text : "", size));
  }
  stmt.reset();
  return done;
}

std::vector<std::string> search_terms(std::string_view query, bool any) {
  std::vector<std::string> terms;
  const auto* p = reinterpret_cast<const std::uint8_t*>(query.data());
  auto n = static_cast<int32_t>(query.size());
  int32_t i = 0;
  while (i < n) {
    int32_t start = i;
    int32_t end = i;
    std::size_t chars = 0;
    while (end < n) {
      int32_t next = end;
      UChar32 c;
      U8_NEXT(p, next, n, c);
      if (c < 0 || !text::is_word_char(static_cast<char32_t>(c))) break;
      end = next;
      ++chars;
    }
    if (end == start) {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      continue;
    }
    i = end;
    std::string_view word = query.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    if (any && (chars < 4 || is_stop_word(word))) continue;
    terms.push_back("\"" + std::string(word) + "\"*");
  }
  return terms;
}

std::vector<std::string> limit_search_terms(std::vector<std::string> terms) {
  if (terms.size() <= kMaxSearchTerms) return terms;
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (auto& term : terms) {
    if (kept.size() == kMaxSearchTerms) break;
    if (seen.insert(text::ascii_lower(term)).second) kept.push_back(std::move(term));
  }
  return kept;
}

Result<Statement> prepare_page_hits(Connection& conn, int limit, int excerpt_tokens) {
  // The document id and page number come from the full-text table's
  // content row (its columns c0 and c1) rather than through the table
  // itself, which would load the whole row, text and all: 8 MB read and
  // deciphered for the number of one large page. Hits and their order are
  // FTS5's rank, as ever.
  return conn.prepare(
      fmt::format("select c.c0 as documentId, d.title as title, c.c1 as page, "
                  "page_excerpt(pages, '[[', ']]', ' \u2026 ', {}) as snippet\n"
                  "  from pages p join pages_content c on c.id = p.rowid join documents d on d.id = c.c0\n"
                  "  where pages match ?1 order by rank limit {}",
                  excerpt_tokens, limit));
}

Result<std::vector<SearchHit>> search_pages(Store& store, std::string_view query, bool any) {
  auto terms = limit_search_terms(search_terms(query, any));
  if (terms.empty()) return std::vector<SearchHit>{};
  std::string match;
  for (const auto& term : terms) {
    if (!match.empty()) match += any ? " OR " : " ";
    match += term;
  }
  return store.with_conn([&](Connection& conn) -> Result<std::vector<SearchHit>> {
    auto stmt = prepare_page_hits(conn, 30, 14);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, match);
    return read_rows(*stmt, [](ColumnReader& c) {
      SearchHit hit;
      hit.document_id = c.text();
      hit.title = c.text();
      hit.page = c.int64();
      hit.snippet = c.text();
      return hit;
    });
  });
}

}  // namespace tessaly
