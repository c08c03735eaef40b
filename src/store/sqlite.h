#pragma once
// A thin RAII layer over the SQLCipher C interface. Values are always bound;
// the only SQL text built at run time is the program's own.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly {

class Statement;

// The connection's last error: SQLite's own text, with its kind as the code
// (a constraint, damage, a failing disk). Damage (SQLite's corruption codes,
// from whichever statement meets it) is told in database_damaged_text, so it
// is never taken for a missing row or a wrong key.
Error db_error(sqlite3* db);

// "The library's database is damaged: {sqlite_text}. Restore the library
// folder from a backup."
std::string database_damaged_text(std::string_view sqlite_text);

// What a connection owned by a Store checks before every statement: that
// the calling thread holds the Store's lock (see store/store.h).
class ConnectionGuard {
 public:
  virtual void check_held(const char* operation) const = 0;

 protected:
  ~ConnectionGuard() = default;
};

// The text of a query that must answer one row and answers none.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        guard_(std::exchange(other.guard_, nullptr)),
        kept_(std::move(other.kept_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Opens read-write, created when missing, URI names allowed, no
  // per-connection mutex, extended result codes, and a 5000 ms busy timeout.
  // Fails unless the linked library is SQLCipher.
  static Result<Connection> open(const std::filesystem::path& path);

  // Runs every statement of sql in turn; rows a statement answers (as
  // "pragma key" does) are read and dropped.
  Status exec(std::string_view sql);

  Result<Statement> prepare(std::string_view sql);
  // A statement prepared once and kept with the connection for the next
  // call with the same text, for statements run many times a second (a
  // reading's inserts). Given back, reset and unbound, when the Statement
  // ends; while it is out, the same text is prepared afresh.
  Result<Statement> prepare_kept(std::string_view sql);

  // The first column of the first row of a query, as an integer.
  Result<std::int64_t> query_int(std::string_view sql);

  std::string error_text() const;
  int changes() const { return sqlite3_changes(db_); }
  bool autocommit() const { return sqlite3_get_autocommit(db_) != 0; }
  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  void close();

  // Statements prepared or run from now on check the guard first.
  void set_guard(const ConnectionGuard* guard) { guard_ = guard; }

 private:
  void check(const char* operation) const {
    if (guard_) guard_->check_held(operation);
  }

  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool lent = false;
  };

  sqlite3* db_ = nullptr;
  const ConnectionGuard* guard_ = nullptr;
  // By SQL text; a map, so an entry's place stays put while it is lent.
  std::map<std::string, Kept, std::less<>> kept_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db, const ConnectionGuard* guard = nullptr)
      : stmt_(stmt), db_(db), guard_(guard) {}
  // A statement lent by its connection (prepare_kept): `lent` is the
  // connection's mark, cleared when the statement is given back.
  Statement(sqlite3_stmt* stmt, sqlite3* db, const ConnectionGuard* guard, bool* lent)
      : stmt_(stmt), db_(db), guard_(guard), lent_(lent) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(std::exchange(other.db_, nullptr)),
        guard_(std::exchange(other.guard_, nullptr)),
        lent_(std::exchange(other.lent_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { release(); }

  // Binds are numbered from 1, as in the SQL (?1, ?2, ...).
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullopt_t);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind(int index, const std::optional<std::int64_t>& value);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // True when a row is ready, false when done; the database's text on error.
  Result<bool> step();
  // Steps to the end, for statements that answer no rows.
  Status run();
  // run(), then reset so the statement can be bound and run again.
  Status run_then_reset();
  void reset();

  int column_type(int i) const { return sqlite3_column_type(stmt_, i); }
  bool is_null(int i) const { return column_type(i) == SQLITE_NULL; }
  std::string text(int i) const;
  std::optional<std::string> optional_text(int i) const;
  std::int64_t int64(int i) const { return sqlite3_column_int64(stmt_, i); }
  std::optional<std::int64_t> optional_int64(int i) const;
  double real(int i) const { return sqlite3_column_double(stmt_, i); }
  std::span<const std::uint8_t> blob(int i) const;

  std::string error_text() const { return sqlite3_errmsg(db_); }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  // Finalizes the statement, or gives a lent one back to its connection.
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  const ConnectionGuard* guard_ = nullptr;
  bool* lent_ = nullptr;
};

// A write transaction that rolls back when abandoned. It takes the
// database's write lock as it begins ("begin immediate"), waiting for
// another writer (another process on the same library) for the busy
// timeout. A deferred transaction would read first and then find the lock
// taken when it first writes, and SQLite fails such an upgrade at once
// ("database is locked") rather than wait, since its reads may be stale.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

// While it lives, the connection's commits are not synced to disk: the
// write-ahead log reaches the disk with the next fully synced commit or
// checkpoint, which syncs every frame written before it. A process that is
// killed loses nothing (the log is in the system's cache); a power cut may
// lose these commits, never the database's consistency. Only for derived data
// whose loss is found and made again. Begin it outside any transaction (the
// safety level cannot change inside one) and let it end after the
// transaction it covers; every other write stays fully synced.
class UnsyncedCommits {
 public:
  static Result<UnsyncedCommits> begin(Connection& conn);
  UnsyncedCommits(UnsyncedCommits&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  UnsyncedCommits(const UnsyncedCommits&) = delete;
  UnsyncedCommits& operator=(const UnsyncedCommits&) = delete;
  UnsyncedCommits& operator=(UnsyncedCommits&&) = delete;
  ~UnsyncedCommits();

 private:
  explicit UnsyncedCommits(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

}  // namespace tessaly
