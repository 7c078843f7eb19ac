// Connection, Statement, Row and Transaction: the SQL access layer over the
// SQLite C API.
//
// A Connection is one open database handle with the launcher's settings
// (busy time-out, foreign keys, WAL, statement log). Values are always bound
// to placeholders; rows are decoded by column name, with the storage class
// checked before each read so a TEXT never reads silently as 0. Every failure
// is a StorageError::Database.
//
// Threading: a Connection belongs to one pool worker thread at a time (it is
// opened without SQLite's own mutex); Statements, Rows and Transactions live
// inside one pool job and never leave it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/base/try.hpp"
#include "zoq/storage/storage_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace zoq::storage {

struct ConnectionSettings {
  std::filesystem::path path;
  bool create_if_missing = true;
  // A statement that finds the file locked retries this long before failing.
  std::chrono::milliseconds busy_timeout{5000};
  // Statements slower than this are logged at warning level (all at debug).
  std::chrono::milliseconds slow_statement{1000};
};

// The log target of the statement log.
inline constexpr std::string_view kStatementLogTarget = "zoq_storage::statement";

// "error returned from database: (code: N) <SQLite's message>"
StorageError sqlite_error(sqlite3* db, int code);

class Statement;

// One result row; valid until the statement steps again.
class Row {
 public:
  // The value of `column`, decoded as T: std::int64_t, bool (INTEGER 0/1),
  // double, std::string, std::vector<std::uint8_t> (BLOB), or std::optional
  // of one of them (NULL allowed). A missing column, a NULL for a required
  // value or another storage class fails with StorageError::Database.
  template <class T>
  std::expected<T, StorageError> get(std::string_view column) const;

  // The column's position, or the "no column found" error.
  std::expected<int, StorageError> index(std::string_view column) const;

 private:
  friend class Statement;
  explicit Row(const Statement* statement) : statement_(statement) {}
  const Statement* statement_;
};

class Statement {
 public:
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Placeholders are numbered from 1.
  std::expected<void, StorageError> bind(int index, std::int64_t value);
  std::expected<void, StorageError> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  std::expected<void, StorageError> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  std::expected<void, StorageError> bind(int index, double value);
  std::expected<void, StorageError> bind(int index, std::string_view value);
  std::expected<void, StorageError> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  std::expected<void, StorageError> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  std::expected<void, StorageError> bind(int index, std::span<const std::uint8_t> blob);
  std::expected<void, StorageError> bind(int index, std::nullopt_t);
  template <class T>
  std::expected<void, StorageError> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  // Binds the arguments to placeholders 1, 2, ... in order.
  template <class... Args>
  std::expected<void, StorageError> bind_all(const Args&... args) {
    int index = 0;
    std::expected<void, StorageError> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Advances; true when a row is ready, false when the statement is done.
  std::expected<bool, StorageError> step();
  Row row() const { return Row(this); }
  // Runs to completion and returns the number of rows changed.
  std::expected<std::int64_t, StorageError> execute();

  // Decoding with T::from_row(const Row&).
  template <class T>
  std::expected<std::vector<T>, StorageError> fetch_all() {
    std::vector<T> rows;
    for (;;) {
      const bool more = ZOQ_TRY(step());
      if (!more) break;
      T value = ZOQ_TRY(T::from_row(row()));
      rows.push_back(std::move(value));
    }
    return rows;
  }
  // Exactly one row expected: none is the row-not-found error. The statement
  // is run to completion (so a RETURNING write is finished).
  template <class T>
  std::expected<T, StorageError> fetch_one() {
    auto found = ZOQ_TRY(fetch_optional<T>());
    if (!found) return std::unexpected(StorageError::row_not_found());
    return std::move(*found);
  }
  template <class T>
  std::expected<std::optional<T>, StorageError> fetch_optional() {
    const bool found = ZOQ_TRY(step());
    if (!found) return std::optional<T>();
    std::optional<T> value = ZOQ_TRY(T::from_row(row()));
    for (bool more = true; more;) more = ZOQ_TRY(step());
    return value;
  }
  // The first column of exactly one row, decoded as T.
  template <class T>
  std::expected<T, StorageError> fetch_scalar() {
    const bool found = ZOQ_TRY(step());
    if (!found) return std::unexpected(StorageError::row_not_found());
    T value = ZOQ_TRY(scalar<T>());
    for (bool more = true; more;) more = ZOQ_TRY(step());
    return value;
  }

  sqlite3_stmt* handle() const { return stmt_; }
  // The statement text with its placeholders.
  std::string_view sql() const;

 private:
  friend class Connection;
  friend class Row;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  template <class T>
  std::expected<T, StorageError> scalar() const;
  const std::vector<std::string>& column_names() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  mutable std::vector<std::string> names_;
  mutable bool names_ready_ = false;
};

class Transaction;

class Connection {
 public:
  // Opens the file and applies the settings: busy time-out first (so the
  // pragmas also wait on a locked file), then foreign keys ON, then WAL. A
  // file that cannot use WAL is opened in the mode SQLite keeps.
  static std::expected<std::unique_ptr<Connection>, StorageError> open(const ConnectionSettings& settings);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a multi-statement text as one batch (no bound values).
  std::expected<void, StorageError> execute_batch(std::string_view sql);
  std::expected<Statement, StorageError> prepare(std::string_view sql);
  // Prepares `sql` and binds `args` to its placeholders in order.
  template <class... Args>
  std::expected<Statement, StorageError> query(std::string_view sql, const Args&... args) {
    Statement statement = ZOQ_TRY(prepare(sql));
    ZOQ_TRY(statement.bind_all(args...));
    return statement;
  }
  // Runs one statement with bound `args`; returns the number of rows changed.
  template <class... Args>
  std::expected<std::int64_t, StorageError> execute(std::string_view sql, const Args&... args) {
    Statement statement = ZOQ_TRY(query(sql, args...));
    return statement.execute();
  }

  // "BEGIN IMMEDIATE": every transaction that writes starts this way, so a
  // concurrent writer waits for the busy time-out instead of failing at once
  // on the first write after a read.
  std::expected<Transaction, StorageError> begin_immediate();
  // A deferred transaction, for consistent reads.
  std::expected<Transaction, StorageError> begin();

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // A trivial statement proving the handle still works.
  bool ping();
  sqlite3* handle() const { return db_; }
  // The journal mode in force, as SQLite names it ("wal", "delete", ...).
  const std::string& journal_mode() const { return journal_mode_; }

 private:
  explicit Connection(sqlite3* db, std::chrono::milliseconds slow_statement) : db_(db), slow_statement_(slow_statement) {}
  static int trace(unsigned kind, void* context, void* statement, void* detail);

  sqlite3* db_;
  std::chrono::milliseconds slow_statement_;
  std::string journal_mode_;
};

// Rolls back when destroyed without a commit, on every path.
class Transaction {
 public:
  ~Transaction();
  Transaction(Transaction&& other) noexcept : connection_(other.connection_) { other.connection_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;

  std::expected<void, StorageError> commit();
  std::expected<void, StorageError> rollback();
  Connection& connection() { return *connection_; }

 private:
  friend class Connection;
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_;
};

}  // namespace zoq::storage
