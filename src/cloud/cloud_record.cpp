#include "cloud/cloud_record.h"

#include <fmt/format.h>

#include "store/columns.h"
#include "documents/document.h"
#include "core/json_string.h"
#include "documents/pages.h"

namespace tessaly {

namespace {

void append_number(std::string& out, std::int64_t n) {
  fmt::format_int digits(n);
  out.append(digits.data(), digits.size());
}

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v)
    append_json_string(out, *v);
  else
    out += "null";
}

// Resets a statement when the scope ends, whatever the way out.
struct ResetAfter {
  Statement& stmt;
  ~ResetAfter() { stmt.reset(); }
};

// The document's own fields and its folder, everything up to "facts".
Status append_fields(Statement& stmt, std::string_view id, std::string& out) {
  ResetAfter reset{stmt};
  stmt.bind(1, id);
  auto row = stmt.step();
  if (!row || !*row) return fail(std::string(kDocumentNotFound));
  ColumnReader c(stmt);
  std::string doc_id = c.text();
  std::string title = c.text();
  std::string file_name = c.text();
  auto mime = c.optional_text();
  std::int64_t size_bytes = c.int64();
  std::string sha256 = c.text();
  auto area = c.optional_text();
  auto doc_type = c.optional_text();
  std::string status = c.text();
  std::string added_at = c.text();
  auto text_method = c.optional_text();
  auto page_count = c.optional_int64();
  auto folder_area = c.optional_text();
  auto folder_name = c.optional_text();
  auto filing = c.optional_text();
  if (!c.status()) return fail(std::string(kDocumentNotFound));

  out += "{\"kind\":\"document\",\"v\":1,\"id\":";
  append_json_string(out, doc_id);
  out += ",\"title\":";
  append_json_string(out, title);
  out += ",\"fileName\":";
  append_json_string(out, file_name);
  out += ",\"mime\":";
  append_optional(out, mime);
  out += ",\"sizeBytes\":";
  append_number(out, size_bytes);
  out += ",\"sha256\":";
  append_json_string(out, sha256);
  out += ",\"area\":";
  append_optional(out, area);
  out += ",\"docType\":";
  append_optional(out, doc_type);
  out += ",\"status\":";
  append_json_string(out, status);
  out += ",\"addedAt\":";
  append_json_string(out, added_at);
  out += ",\"textMethod\":";
  append_optional(out, text_method);
  out += ",\"pageCount\":";
  if (page_count)
    append_number(out, *page_count);
  else
    out += "null";
  out += ",\"folder\":";
  if (folder_area && folder_name) {
    out += '[';
    append_json_string(out, *folder_area);
    out += ',';
    append_json_string(out, *folder_name);
    out += ']';
  } else {
    out += "null";
  }
  out += ",\"filing\":";
  append_optional(out, filing);
  return ok();
}

// Every fact that is not rejected; facts are never cut.
Status append_facts(Statement& stmt, std::string_view id, std::string& out) {
  ResetAfter reset{stmt};
  stmt.bind(1, id);
  out += ",\"facts\":[";
  bool first = true;
  for (;;) {
    auto row = stmt.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ColumnReader c(stmt);
    std::string fact_id = c.text();
    std::string label = c.text();
    std::string value = c.text();
    auto page = c.optional_int64();
    std::string status = c.text();
    if (auto r = c.status(); !r) return r;
    if (!first) out += ',';
    first = false;
    out += "{\"id\":";
    append_json_string(out, fact_id);
    out += ",\"label\":";
    append_json_string(out, label);
    out += ",\"value\":";
    append_json_string(out, value);
    out += ",\"page\":";
    if (page)
      append_number(out, *page);
    else
      out += "null";
    out += ",\"status\":";
    append_json_string(out, status);
    out += '}';
  }
  out += ']';
  return ok();
}

constexpr std::string_view kPagesKey = ",\"pages\":[";
constexpr std::string_view kUncutTail = "],\"pagesCut\":false}";
constexpr std::string_view kCutTail = "],\"pagesCut\":true}";

}  // namespace

struct DocumentRecordBuilder::Statements {
  Statement fields;
  Statement facts;
  Statement pages;

  static Result<std::unique_ptr<Statements>> prepare(Connection& conn) {
    auto fields = conn.prepare(
        "select d.id, d.title, d.file_name, d.mime, d.size_bytes, d.sha256, d.area, d.doc_type, d.status, "
        "d.added_at, d.text_method, d.page_count, f.area, f.name, d.filing "
        "from documents d left join folders f on f.id = d.folder_id where d.id = ?1");
    // A row that cannot be read at all is a document that cannot be found.
    if (!fields) return fail(std::string(kDocumentNotFound));
    auto facts = conn.prepare(
        "select id, label, value, page, status from facts where document_id = ?1 and status != 'rejected' "
        "order by page, rowid");
    if (!facts) return fail(facts.error());
    auto pages = prepare_page_visit(conn);
    if (!pages) return fail(pages.error());
    return std::make_unique<Statements>(Statements{std::move(*fields), std::move(*facts), std::move(*pages)});
  }

  Result<std::string> write(std::string_view id) {
    std::string out;
    if (auto r = append_fields(fields, id, out); !r) return fail(r.error());
    if (auto r = append_facts(facts, id, out); !r) return fail(r.error());

    out += kPagesKey;
    // The length of the record written with no pages and pagesCut false.
    const std::size_t bare = out.size() + kUncutTail.size();
    std::size_t left = bare + kRecordReserve > kRecordCeiling ? 0 : kRecordPageBudget - bare;
    // Growing a record of hundreds of kilobytes step by step costs more than
    // writing it: room for every page that can fit is reserved (not touched)
    // at once.
    out.reserve(bare + left);
    bool cut = false;
    bool first = true;
    auto visited = visit_pages(pages, id, [&](std::int64_t number, std::string_view text) {
      // Every page is still read, so a page that cannot be read fails the
      // record wherever it lies; after the cut the pages are only read.
      if (cut) return;
      // Each page is escaped once, straight into the record; its length
      // there is its cost, and a page that does not fit is taken out again.
      const std::size_t mark = out.size();
      if (!first) out += ',';
      out += '[';
      append_number(out, number);
      out += ',';
      const std::size_t text_start = out.size();
      append_json_string(out, text);
      const std::size_t cost = out.size() - text_start + kRecordPageOverhead;
      if (cost > left) {
        out.resize(mark);
        cut = true;
        return;
      }
      left -= cost;
      out += ']';
      first = false;
    });
    if (!visited) return fail(visited.error());
    out += cut ? kCutTail : kUncutTail;
    return out;
  }
};

DocumentRecordBuilder::DocumentRecordBuilder(Store& store) : store_(store) {}

DocumentRecordBuilder::~DocumentRecordBuilder() {
  if (statements_) store_.with_conn([&](Connection&) { statements_.reset(); });
}

Result<std::string> DocumentRecordBuilder::build(std::string_view id) {
  return store_.with_conn([&](Connection& conn) -> Result<std::string> {
    if (!statements_) {
      auto prepared = Statements::prepare(conn);
      if (!prepared) return fail(prepared.error());
      statements_ = std::move(*prepared);
    }
    return statements_->write(id);
  });
}

Result<std::string> build_document_record(Store& store, std::string_view id) {
  return DocumentRecordBuilder(store).build(id);
}

}  // namespace tessaly
