#include "documents/page_excerpt.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

namespace {

// The text column of pages, and where FTS5 keeps its stored value: the
// content table of a full-text table holds column k as "c{k}", keyed by the
// row's rowid.
constexpr int kTextColumn = 2;
constexpr const char* kContentTable = "pages_content";
constexpr const char* kContentTextColumn = "c2";

// One match of the row: which phrase of the query, at which token.
struct Match {
  int phrase;
  int offset;
};

// The row's matches in the text column, in FTS5's instance order (by token
// offset; at one offset by phrase number), read on demand from each
// phrase's positions. FTS5's own instance list merges every position of the
// row up front; this reads only as far as the excerpt looks.
class Matches {
 public:
  Matches(const Fts5ExtensionApi* api, Fts5Context* fts) : api_(api), fts_(fts) {
    int phrases = api->xPhraseCount(fts);
    cursors_.resize(static_cast<std::size_t>(std::max(phrases, 0)));
    sizes_.resize(cursors_.size());
    for (int p = 0; p < phrases; ++p) {
      auto& c = cursors_[static_cast<std::size_t>(p)];
      if (int rc = api->xPhraseFirst(fts, p, &c.iter, &c.column, &c.offset); rc != SQLITE_OK) {
        rc_ = rc;
        c.column = -1;
      }
      sizes_[static_cast<std::size_t>(p)] = api->xPhraseSize(fts, p);
    }
  }

  // The i-th match, or nullptr past the last.
  const Match* at(std::size_t i) {
    while (read_.size() <= i && advance()) {
    }
    return i < read_.size() ? &read_[i] : nullptr;
  }

  int phrase_count() const { return static_cast<int>(cursors_.size()); }
  int phrase_size(int phrase) const { return sizes_[static_cast<std::size_t>(phrase)]; }
  int status() const { return rc_; }

 private:
  struct Cursor {
    Fts5PhraseIter iter{};
    int column = -1;
    int offset = 0;
  };

  bool advance() {
    for (;;) {
      Cursor* best = nullptr;
      int best_phrase = 0;
      for (std::size_t p = 0; p < cursors_.size(); ++p) {
        auto& c = cursors_[p];
        if (c.column < 0) continue;
        if (!best || c.column < best->column || (c.column == best->column && c.offset < best->offset)) {
          best = &c;
          best_phrase = static_cast<int>(p);
        }
      }
      if (!best) return false;
      Match m{best_phrase, best->offset};
      bool text = best->column == kTextColumn;
      api_->xPhraseNext(fts_, &best->iter, &best->column, &best->offset);
      if (text) {
        read_.push_back(m);
        return true;
      }
    }
  }

  const Fts5ExtensionApi* api_;
  Fts5Context* fts_;
  std::vector<Cursor> cursors_;
  std::vector<int> sizes_;
  std::vector<Match> read_;
  int rc_ = SQLITE_OK;
};

// The matches in [from, from + span), slid forward along the row: the score
// FTS5 gives a window (1000 for each phrase present, 1 for each further
// match) and its first and last match.
class Window {
 public:
  Window(Matches& matches, int span)
      : matches_(matches), span_(span), counts_(static_cast<std::size_t>(matches.phrase_count()), 0) {}

  // from never decreases between calls.
  int score_from(int from) {
    const std::int64_t end = static_cast<std::int64_t>(from) + span_;
    for (const Match* m; (m = matches_.at(hi_)) && m->offset < end; ++hi_) add(*m);
    for (const Match* m; lo_ < hi_ && (m = matches_.at(lo_))->offset < from; ++lo_) remove(*m);
    return 1000 * distinct_ + (total_ - distinct_);
  }

  bool empty() const { return total_ == 0; }
  const Match& first() { return *matches_.at(lo_); }
  const Match& last() { return *matches_.at(hi_ - 1); }

 private:
  void add(const Match& m) {
    if (counts_[static_cast<std::size_t>(m.phrase)]++ == 0) ++distinct_;
    ++total_;
  }
  void remove(const Match& m) {
    if (--counts_[static_cast<std::size_t>(m.phrase)] == 0) --distinct_;
    --total_;
  }

  Matches& matches_;
  const int span_;
  std::vector<int> counts_;
  std::size_t lo_ = 0;
  std::size_t hi_ = 0;
  int distinct_ = 0;
  int total_ = 0;
};

struct BlobCloser {
  void operator()(sqlite3_blob* blob) const { sqlite3_blob_close(blob); }
};

// The page's text from its start, read and cut into tokens only as far as
// asked. The stored value is read in pieces straight from the content table
// (a whole 8 MB page would otherwise be loaded and deciphered for one
// excerpt); the row's own copy is taken when the value cannot be read so.
class PageTokens {
 public:
  PageTokens(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3* db, int token_count)
      : api_(api), fts_(fts), token_count_(token_count) {
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(db, "main", kContentTable, kContentTextColumn, api->xRowid(fts), 0, &blob) == SQLITE_OK) {
      blob_.reset(blob);
      size_ = sqlite3_blob_bytes(blob);
    } else {
      if (blob) sqlite3_blob_close(blob);
      const char* text = nullptr;
      int n = 0;
      rc_ = api->xColumnText(fts, kTextColumn, &text, &n);
      if (text) bytes_.assign(text, static_cast<std::size_t>(n));
      size_ = static_cast<int>(bytes_.size());
    }
  }

  // Tokens 0 to position are known (fewer when the text holds fewer).
  // Returns an SQLite result code.
  int cover(int position) {
    if (rc_ != SQLITE_OK || position < static_cast<int>(tokens_.size()) || complete_) return rc_;
    // A first guess from the page's average token length, then doubling;
    // each round cuts from the start again, so the work stays within twice
    // that of the last round.
    double per_token = static_cast<double>(size_) / std::max(token_count_, 1);
    auto want = static_cast<std::int64_t>((position + 2) * per_token * 1.5) + 4096;
    for (;;) {
      if (int rc = read_to(static_cast<int>(std::min<std::int64_t>(want, size_))); rc != SQLITE_OK) return rc_ = rc;
      if (int rc = cut(position + 2); rc != SQLITE_OK) return rc_ = rc;
      if (position < static_cast<int>(tokens_.size()) || complete_) return SQLITE_OK;
      want *= 2;
    }
  }

  // The whole text is read (for the tail after the page's last token).
  int read_all() {
    if (int rc = read_to(size_); rc != SQLITE_OK) return rc_ = rc;
    return SQLITE_OK;
  }

  std::size_t token_count() const { return tokens_.size(); }
  std::pair<int, int> token(int position) const { return tokens_[static_cast<std::size_t>(position)]; }
  std::string_view bytes() const { return bytes_; }

  // FTS5's sentence rule: a token after the first begins a sentence when
  // blanks (space, tab, line break) separate it from a "." or ":" before it.
  bool begins_sentence(int position) const {
    if (position == 0) return true;
    int i = tokens_[static_cast<std::size_t>(position)].first - 1;
    const int blank_end = i;
    while (i >= 0) {
      char c = bytes_[static_cast<std::size_t>(i)];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      --i;
    }
    if (i < 0 || i == blank_end) return false;
    char c = bytes_[static_cast<std::size_t>(i)];
    return c == '.' || c == ':';
  }

 private:
  bool all_read() const { return static_cast<int>(bytes_.size()) == size_; }

  int read_to(int n) {
    if (n <= static_cast<int>(bytes_.size())) return SQLITE_OK;
    int have = static_cast<int>(bytes_.size());
    bytes_.resize(static_cast<std::size_t>(n));
    int rc = sqlite3_blob_read(blob_.get(), bytes_.data() + have, n - have, have);
    if (rc != SQLITE_OK) bytes_.resize(static_cast<std::size_t>(have));
    return rc;
  }

  // Tokenizes what has been read, up to `enough` tokens. A piece that ends
  // inside a character or inside a token could change the last token, so
  // the piece loses its last character and a token touching its end is
  // dropped; the tokenizer decides each character on its own, so every
  // earlier token is what the whole text gives.
  int cut(int enough) {
    std::size_t n = bytes_.size();
    const bool whole = all_read();
    if (!whole) {
      while (n > 0 && (static_cast<unsigned char>(bytes_[n - 1]) & 0xC0) == 0x80) --n;
      if (n > 0) --n;
    }
    tokens_.clear();
    struct Ctx {
      std::vector<std::pair<int, int>>* tokens;
      int enough;
    } ctx{&tokens_, enough};
    auto on_token = [](void* p, int flags, const char*, int, int start, int end) -> int {
      auto* c = static_cast<Ctx*>(p);
      if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
      c->tokens->emplace_back(start, end);
      return static_cast<int>(c->tokens->size()) >= c->enough ? SQLITE_DONE : SQLITE_OK;
    };
    int rc = api_->xTokenize(fts_, bytes_.data(), static_cast<int>(n), &ctx, on_token);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) return rc;
    complete_ = whole && rc == SQLITE_OK;
    if (!whole && !tokens_.empty() && tokens_.back().second >= static_cast<int>(n)) tokens_.pop_back();
    return SQLITE_OK;
  }

  const Fts5ExtensionApi* api_;
  Fts5Context* fts_;
  const int token_count_;
  std::unique_ptr<sqlite3_blob, BlobCloser> blob_;
  int size_ = 0;
  std::string bytes_;
  std::vector<std::pair<int, int>> tokens_;
  bool complete_ = false;
  int rc_ = SQLITE_OK;
};

// Runs of overlapping matches, from the first: each marked as one.
class MatchRuns {
 public:
  explicit MatchRuns(Matches& matches) : matches_(matches) { next(); }

  void next() {
    start = end = -1;
    for (const Match* m; (m = matches_.at(i_)); ++i_) {
      int last = m->offset - 1 + matches_.phrase_size(m->phrase);
      if (start < 0) {
        start = m->offset;
        end = last;
      } else if (m->offset <= end) {
        end = std::max(end, last);
      } else {
        break;
      }
    }
  }

  int start = -1;
  int end = -1;

 private:
  Matches& matches_;
  std::size_t i_ = 0;
};

// The text added to an excerpt ends at a NUL byte, as FTS5's does.
void append_piece(std::string& out, std::string_view piece) { out.append(piece.substr(0, piece.find('\0'))); }

std::string_view text_arg(sqlite3_value* v) {
  const auto* s = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return s ? std::string_view(s) : std::string_view();
}

void page_excerpt(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 4) {
    sqlite3_result_error(ctx, "wrong number of arguments to function page_excerpt()", -1);
    return;
  }
  const std::string open(text_arg(argv[0]));
  const std::string close(text_arg(argv[1]));
  const std::string ellipsis(text_arg(argv[2]));
  const int span = sqlite3_value_int(argv[3]);
  if (span <= 0) {
    sqlite3_result_error(ctx, "page_excerpt() needs a positive number of tokens", -1);
    return;
  }

  int doc_tokens = 0;
  if (int rc = api->xColumnSize(fts, kTextColumn, &doc_tokens); rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  Matches matches(api, fts);
  PageTokens text(api, fts, sqlite3_context_db_handle(ctx), doc_tokens);

  // The candidates: the matches in the first kExcerptScanTokens tokens, or
  // the first match alone when none lies there.
  std::size_t candidates = 0;
  for (const Match* m; (m = matches.at(candidates)) && m->offset < kExcerptScanTokens;) ++candidates;
  if (candidates == 0 && matches.at(0)) candidates = 1;
  const int last_candidate = candidates ? matches.at(candidates - 1)->offset : 0;
  const bool by_sentence = doc_tokens > span;
  if (by_sentence) {
    // Enough for the sentences before every candidate and, most often, for
    // the window chosen, so the text is cut once.
    if (int rc = text.cover(last_candidate + 2 * span); rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
  }

  // FTS5's choice: for each match in order, the window starting there
  // (moved so that its matches sit in the middle), then the window from the
  // start of the match's sentence (worth 100 more, 120 at the page's
  // start); a later window wins only with a higher score.
  Window at_match(matches, span);
  Window at_sentence(matches, span);
  int best = 0;
  int start = 0;
  int sentence = 0;
  int scanned = 0;
  for (std::size_t i = 0; i < candidates; ++i) {
    const int offset = matches.at(i)->offset;
    if (offset > doc_tokens) {
      sqlite3_result_error_code(ctx, SQLITE_CORRUPT_VTAB);
      return;
    }
    int score = at_match.score_from(offset);
    if (score > best) {
      best = score;
      const int first = at_match.first().offset;
      const int last = at_match.last().offset + matches.phrase_size(at_match.last().phrase);
      std::int64_t adjusted = first - (span - (last - first)) / 2;
      if (adjusted + span > doc_tokens) adjusted = doc_tokens - span;
      if (adjusted < 0) adjusted = 0;
      start = static_cast<int>(adjusted);
    }
    if (!by_sentence) continue;
    const int known = static_cast<int>(text.token_count());
    for (; scanned <= offset && scanned < known; ++scanned) {
      if (text.begins_sentence(scanned)) sentence = scanned;
    }
    if (sentence < offset) {
      int from_sentence = at_sentence.score_from(sentence) + (sentence == 0 ? 120 : 100);
      if (from_sentence > best) {
        best = from_sentence;
        start = sentence;
      }
    }
  }
  if (matches.status() != SQLITE_OK) {
    sqlite3_result_error_code(ctx, matches.status());
    return;
  }

  // The window's tokens copied with the text between them, each run of
  // matches between the marks, in the steps of FTS5's highlighter.
  const int range_end = start + span - 1;
  if (int rc = text.cover(range_end); rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  const std::string_view in = text.bytes();
  std::string out;
  if (start > 0) out += ellipsis;
  MatchRuns run(matches);
  while (run.start >= 0 && run.start < start) run.next();
  int copied = 0;
  bool marked = false;
  const int known = static_cast<int>(text.token_count());
  for (int pos = start; pos <= range_end && pos < known; ++pos) {
    auto [token_start, token_end] = text.token(pos);
    if (start > 0 && pos == start) copied = token_start;
    if (marked && (pos <= run.start || run.start < 0) && token_start > copied) {
      out += close;
      marked = false;
    }
    if (pos == run.start && !marked) {
      append_piece(out, in.substr(copied, token_start - copied));
      out += open;
      copied = token_start;
      marked = true;
    }
    if (pos == run.end) {
      if (!marked) {
        out += open;
        marked = true;
      }
      append_piece(out, in.substr(copied, token_end - copied));
      copied = token_end;
      run.next();
    }
    if (pos == range_end) {
      if (marked) {
        if (run.start >= 0 && pos >= run.start) {
          append_piece(out, in.substr(copied, token_end - copied));
          copied = token_end;
        }
        out += close;
        marked = false;
      }
      append_piece(out, in.substr(copied, token_end - copied));
      copied = token_end;
    }
  }
  if (matches.status() != SQLITE_OK) {
    sqlite3_result_error_code(ctx, matches.status());
    return;
  }
  if (marked) out += close;
  if (range_end >= doc_tokens - 1) {
    if (int rc = text.read_all(); rc != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    append_piece(out, text.bytes().substr(static_cast<std::size_t>(copied)));
  } else {
    out += ellipsis;
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Status register_page_excerpt(Connection& conn) {
  fts5_api* api = nullptr;
  auto stmt = conn.prepare("select fts5(?1)");
  if (!stmt) return fail(stmt.error());
  sqlite3_bind_pointer(stmt->handle(), 1, &api, "fts5_api_ptr", nullptr);
  if (auto r = stmt->step(); !r) return fail(r.error());
  if (!api || api->iVersion < 2) return fail("The full-text search of this SQLite has no extension interface.");
  if (int rc = api->xCreateFunction(api, "page_excerpt", nullptr, page_excerpt, nullptr); rc != SQLITE_OK)
    return fail(sqlite3_errstr(rc));
  return ok();
}

}  // namespace tessaly
