/*
 * Wraps the SQLCipher C interface in owning types: a Connection holds the database handle, an
 * optional guard and a cache of kept statements, and hands out Statements that share its handle
 * and guard. Failures are turned into Errors by db_error, which classes the result code and words
 * damage the same way wherever it is met. Statements from prepare are finalized when they end,
 * while kept ones are reset and marked free again for the next prepare_kept with the same text.
 * Transaction and UnsyncedCommits tie a begin and its undo to an object's lifetime.
 */
#include "store/sqlite.h"

#include <cstdlib>

#include <fmt/format.h>

namespace tessaly {

namespace {

// SQLite's primary result code says what kind of failure the text is.
ErrorCode code_of(int rc) {
  // Connections use extended result codes, so the low byte picks the primary code:
  // SQLITE_IOERR_READ (266) masks to SQLITE_IOERR (10) and counts as io.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return ErrorCode::constraint;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorCode::damaged;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
      return ErrorCode::io;
    default:
      return ErrorCode::other;
  }
}

}  // namespace

std::string database_damaged_text(std::string_view sqlite_text) {
  return fmt::format("The library's database is damaged: {}. Restore the library folder from a backup.", sqlite_text);
}

Error db_error(sqlite3* db) {
  if (!db) return Error("The database is closed.");
  const ErrorCode code = code_of(sqlite3_extended_errcode(db));
  // Corruption codes get the restore-from-backup wording, so damage is never reported as an
  // ordinary failure.
  if (code == ErrorCode::damaged) return Error(code, database_damaged_text(sqlite3_errmsg(db)));
  return Error(code, sqlite3_errmsg(db));
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The current handle and kept statements are released first, or they would leak when
    // overwritten.
    close();
    db_ = std::exchange(other.db_, nullptr);
    guard_ = std::exchange(other.guard_, nullptr);
    kept_ = std::move(other.kept_);
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Wrapped before rc is checked, so a handle that sqlite3_open_v2 returns on failure is closed by
  // the destructor on every fail path.
  Connection conn(db);
  if (rc != SQLITE_OK) {
    if (db) return fail(db_error(db));
    // Without a handle, only the code's generic text can be given.
    return fail(code_of(rc), sqlite3_errstr(rc));
  }
  sqlite3_busy_timeout(db, 5000);
  // A plain SQLite library would take "pragma key" as an unknown pragma and
  // write the library unencrypted; only SQLCipher answers cipher_version.
  auto version = conn.prepare("pragma cipher_version");
  if (!version) return fail(version.error());
  auto row = version->step();
  if (!row) return fail(row.error());
  if (!*row || version->is_null(0)) return fail("The database library in use is not SQLCipher.");
  return conn;
}

Status Connection::exec(std::string_view sql) {
  check("exec");
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    // Each pass compiles one statement; next points just past it, so the loop walks sql statement
    // by statement.
    int rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &raw, &next);
    if (rc != SQLITE_OK) return fail(db_error(db_));
    tail = next;
    if (!raw) continue;  // white space or a comment
    Statement stmt(raw, db_, guard_);
    // The Statement finalizes raw on leaving scope, including on the early return.
    if (auto r = stmt.run(); !r) return r;
  }
  return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) {
  check("prepare");
  sqlite3_stmt* raw = nullptr;
  // A null tail means only the first statement in sql is compiled and any later text is ignored.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    if (raw) sqlite3_finalize(raw);
    return fail(db_error(db_));
  }
  return Statement(raw, db_, guard_);
}

Result<Statement> Connection::prepare_kept(std::string_view sql) {
  check("prepare");
  auto it = kept_.find(sql);
  // A kept statement already out gets a fresh, unkept copy, so two live Statements never share one
  // handle.
  if (it != kept_.end() && it->second.lent) return prepare(sql);
  if (it == kept_.end()) {
    sqlite3_stmt* raw = nullptr;
    int rc =
        sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    if (rc != SQLITE_OK) {
      if (raw) sqlite3_finalize(raw);
      return fail(db_error(db_));
    }
    // The std::map node keeps its place, so the pointer to lent handed out below stays valid until
    // close.
    it = kept_.emplace(std::string(sql), Kept{raw, false}).first;
  }
  it->second.lent = true;
  return Statement(it->second.stmt, db_, guard_, &it->second.lent);
}

Result<std::int64_t> Connection::query_int(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(ErrorCode::not_found, std::string(kNoRowsText));
  return stmt->int64(0);
}

std::string Connection::error_text() const { return db_ ? sqlite3_errmsg(db_) : "The database is closed."; }

void Connection::close() {
  // sqlite3_close_v2 lets the close complete once any statements still open are finalized.
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  kept_.clear();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    guard_ = std::exchange(other.guard_, nullptr);
    lent_ = std::exchange(other.lent_, nullptr);
  }
  return *this;
}

void Statement::release() {
  if (!stmt_) return;
  // A lent statement belongs to the connection: it is only reset and unbound, and its mark cleared
  // so prepare_kept can lend it again.
  if (lent_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *lent_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  lent_ = nullptr;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away right after
  // bind.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, std::nullopt);
}

Statement& Statement::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  if (guard_) guard_->check_held("step");
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, including busy after the timeout, becomes the connection's error.
  return fail(db_error(db_));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return ok();
  }
}

Status Statement::run_then_reset() {
  auto r = run();
  // Reset runs even when run failed; the run's result is what is returned.
  reset();
  return r;
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int i) const {
  const unsigned char* p = sqlite3_column_text(stmt_, i);
  // NULL reads as an empty string; optional_text is the one that tells them apart.
  if (!p) return {};
  // The byte count keeps embedded NUL bytes that the C string alone would cut off.
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::optional<std::string> Statement::optional_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}

std::optional<std::int64_t> Statement::optional_int64(int i) const {
  if (is_null(i)) return std::nullopt;
  return int64(i);
}

std::span<const std::uint8_t> Statement::blob(int i) const {
  const void* p = sqlite3_column_blob(stmt_, i);
  int n = sqlite3_column_bytes(stmt_, i);
  // A zero-length blob comes back as a null pointer and gives an empty span.
  if (!p) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto r = conn.exec("begin immediate"); !r) return fail(r.error());
  return Transaction(&conn);
}

// Rolls back only when commit was never reached (conn_ still set) and SQLite still has a
// transaction open.
Transaction::~Transaction() {
  // The first error is what the caller reports; a failed rollback changes
  // nothing it could do about it.
  if (conn_ && !conn_->autocommit()) (void)conn_->exec("rollback");
}

Result<UnsyncedCommits> UnsyncedCommits::begin(Connection& conn) {
  // Normal skips the sync at each commit in write-ahead-log mode; the destructor restores full.
  if (auto r = conn.exec("pragma synchronous = normal"); !r) return fail(r.error());
  return UnsyncedCommits(&conn);
}

UnsyncedCommits::~UnsyncedCommits() {
  // Setting the level touches no file; it fails only on a connection that is
  // misused (inside a transaction), and a connection left unsynced would
  // weaken every later write, so that is a programming fault.
  if (conn_ && !conn_->exec("pragma synchronous = full")) std::abort();
}

Status Transaction::commit() {
  // conn_ is cleared first, so the destructor does nothing afterwards whether the commit succeeds
  // or not.
  Connection* conn = std::exchange(conn_, nullptr);
  if (auto r = conn->exec("commit"); !r) {
    // A failed commit can leave the transaction open, so it is rolled back here.
    if (!conn->autocommit()) (void)conn->exec("rollback");
    return r;
  }
  return ok();
}

}  // namespace tessaly
