/*
 * Wraps SQLite's C API in owning C++ handles whose failures come back as StorageError values.
 * Connection::open configures a database handle, prepare turns SQL text into a Statement, and the
 * caller binds parameters, steps, and decodes the current row through Row or scalar. Column reads
 * are strict: the stored class must match the requested type, so SQLite's silent conversions are
 * not used. Statement, Transaction and the trace hook all hold plain pointers into the connection,
 * so it must outlive their use. Transactions roll back on destruction unless they were ended
 * before.
 */
#include "zoq/storage/connection.hpp"

#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "zoq/base/log.hpp"

namespace zoq::storage {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The shared wording of the decoding failures raised by decode: the column name comes first, so
// the text tells which column of a wide row was at fault.
StorageError decode_error(std::string_view column, std::string_view problem) {
  return StorageError::database(fmt::format("error occurred while decoding column \"{}\": {}", column, problem));
}

StorageError mismatched(std::string_view column, std::string_view expected, int found) {
  return decode_error(column, fmt::format("mismatched types; expected {}, found {}", expected, storage_class_name(found)));
}

// Maps a C++ type to the one storage class it accepts (kType) and the call that reads it. The
// primary template has no definition, so asking for an unsupported type fails at compile time. The
// read functions check nothing themselves and rely on decode having compared the class first.
template <class T>
struct Decoder;

template <>
struct Decoder<std::int64_t> {
  static constexpr int kType = SQLITE_INTEGER;
  static std::int64_t read(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i); }
};
// SQLite has no boolean class, so flags are integers and any non-zero value counts as true: 0
// gives false, while 1 and 2 both give true.
template <>
struct Decoder<bool> {
  static constexpr int kType = SQLITE_INTEGER;
  static bool read(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i) != 0; }
};
template <>
struct Decoder<double> {
  static constexpr int kType = SQLITE_FLOAT;
  static double read(sqlite3_stmt* s, int i) { return sqlite3_column_double(s, i); }
};
template <>
struct Decoder<std::string> {
  static constexpr int kType = SQLITE_TEXT;
  static std::string read(sqlite3_stmt* s, int i) {
    // The text is fetched before its byte count, the order SQLite asks for, since fetching may
    // convert the value and change its length. Building from the count rather than a terminator
    // keeps embedded NUL characters.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  }
};
template <>
struct Decoder<std::vector<std::uint8_t>> {
  static constexpr int kType = SQLITE_BLOB;
  static std::vector<std::uint8_t> read(sqlite3_stmt* s, int i) {
    // SQLite returns a null pointer for a zero-length blob; the count is then 0 and the result is
    // an empty vector.
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
    return std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(s, i));
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
std::expected<T, StorageError> decode(sqlite3_stmt* stmt, int index, std::string_view column) {
  // The class is read before any value, because a column read may convert the value in place and
  // leave its reported type undefined.
  const int type = sqlite3_column_type(stmt, index);
  // An optional accepts NULL as an empty result, but a wrong class is still an error. Asking for a
  // double where the row holds the integer 1 gives "mismatched types; expected REAL, found
  // INTEGER" instead of 1.0.
  if constexpr (IsOptional<T>::value) {
    using Inner = typename IsOptional<T>::Inner;
    if (type == SQLITE_NULL) return T();
    if (type != Decoder<Inner>::kType) return std::unexpected(mismatched(column, storage_class_name(Decoder<Inner>::kType), type));
    return T(Decoder<Inner>::read(stmt, index));
  } else {
    if (type == SQLITE_NULL) return std::unexpected(decode_error(column, "unexpected null; the column holds no value"));
    if (type != Decoder<T>::kType) return std::unexpected(mismatched(column, storage_class_name(Decoder<T>::kType), type));
    return Decoder<T>::read(stmt, index);
  }
}

}  // namespace

// With a handle, both text and code come from the connection's last error and `code` is ignored,
// so this must run before another call on that handle replaces them. A duplicate primary key, for
// example, is reported as extended code 1555 rather than plain 19. Without a handle, only the
// generic text for `code` is available.
StorageError sqlite_error(sqlite3* db, int code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  const int extended = db != nullptr ? sqlite3_extended_errcode(db) : code;
  return StorageError::database(fmt::format("error returned from database: (code: {}) {}", extended, message));
}

// ---- Row ------------------------------------------------------------------

std::expected<int, StorageError> Row::index(std::string_view column) const {
  // Names are compared exactly, including case, and the first match wins: if a join yields two
  // columns called "id", the left one is returned. An alias in the SQL is the way to reach the
  // second.
  const auto& names = statement_->column_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == column) return static_cast<int>(i);
  }
  return std::unexpected(StorageError::database(fmt::format("no column found for name: {}", column)));
}

template <class T>
std::expected<T, StorageError> Row::get(std::string_view column) const {
  const int i = ZOQ_TRY(index(column));
  return decode<T>(statement_->handle(), i, column);
}

// The bodies of Row::get and Statement::scalar live in this source file, so other files can link
// only against the types instantiated here. A new column type needs both a Decoder and a line in
// the list below, which has to follow both template definitions.
#define ZOQ_ROW_TYPE(T)                                                                    \
  template std::expected<T, StorageError> Row::get<T>(std::string_view) const;             \
  template std::expected<std::optional<T>, StorageError> Row::get<std::optional<T>>(std::string_view) const; \
  template std::expected<T, StorageError> Statement::scalar<T>() const;                     \
  template std::expected<std::optional<T>, StorageError> Statement::scalar<std::optional<T>>() const;

// ---- Statement ------------------------------------------------------------

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), names_(std::move(other.names_)), names_ready_(other.names_ready_) {
  // Leaves the source without a statement, so that only one of the two destructors finalizes it.
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    names_ = std::move(other.names_);
    names_ready_ = other.names_ready_;
    other.stmt_ = nullptr;
  }
  return *this;
}

std::string_view Statement::sql() const {
  // The view points into memory owned by the statement and ends with it.
  const char* text = sqlite3_sql(stmt_);
  return text ? std::string_view(text) : std::string_view();
}

const std::vector<std::string>& Statement::column_names() const {
  // Names are collected on first use and then reused for every row. This const method therefore
  // writes to members, and two threads must not make the first call at once.
  if (!names_ready_) {
    const int count = sqlite3_column_count(stmt_);
    names_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt_, i);
      names_.emplace_back(name ? name : "");
    }
    names_ready_ = true;
  }
  return names_;
}

template <class T>
std::expected<T, StorageError> Statement::scalar() const {
  // Reads column 0 of the current row, so step must have returned true beforehand; the check here
  // covers only statements that produce no columns at all, such as a plain UPDATE.
  if (sqlite3_column_count(stmt_) < 1) return std::unexpected(StorageError::database("the statement returns no column"));
  const char* name = sqlite3_column_name(stmt_, 0);
  return decode<T>(stmt_, 0, name ? name : "");
}

ZOQ_ROW_TYPE(std::int64_t)
ZOQ_ROW_TYPE(bool)
ZOQ_ROW_TYPE(double)
ZOQ_ROW_TYPE(std::string)
ZOQ_ROW_TYPE(std::vector<std::uint8_t>)
#undef ZOQ_ROW_TYPE

std::expected<void, StorageError> Statement::bind(int index, std::int64_t value) {
  // Parameters count from 1, unlike result columns, which count from 0. An index outside the
  // statement's placeholders comes back as an error, as does binding while the statement is in the
  // middle of a run.
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

std::expected<void, StorageError> Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

std::expected<void, StorageError> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before the statement is stepped.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

std::expected<void, StorageError> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  const int rc = sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

std::expected<void, StorageError> Statement::bind(int index, std::nullopt_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

std::expected<bool, StorageError> Statement::step() {
  // True means a row is ready to read, false that the statement has finished. A loop must stop at
  // false, since a further step would start the statement over.
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, rc));
}

std::expected<std::int64_t, StorageError> Statement::execute() {
  // Runs to the end and drops any rows, because a statement left half-way keeps its locks. The
  // count returned belongs to the connection's latest INSERT, UPDATE or DELETE, so it says nothing
  // useful after other kinds of statement.
  for (bool more = true; more;) more = ZOQ_TRY(step());
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

// ---- Connection -----------------------------------------------------------

namespace {

// Switching a new file to write-ahead logging needs its exclusive lock, and
// SQLite answers SQLITE_BUSY at once, without the busy handler, while another
// process's first start holds it: the switch is retried within the busy
// timeout. Returns the journal mode in force afterwards.
std::expected<std::string, StorageError> switch_to_wal(sqlite3* db, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    sqlite3_stmt* statement = nullptr;
    std::string mode = "unknown";
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL;", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        if (const unsigned char* text = sqlite3_column_text(statement, 0)) mode = reinterpret_cast<const char*>(text);
        rc = SQLITE_OK;
      } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
      }
    }
    // Finalized on every pass, before the result is judged, so no statement stays open during the
    // pause or after a return.
    sqlite3_finalize(statement);
    if (rc == SQLITE_OK) return mode;
    // The low byte holds the primary code, which matters because extended codes are switched on:
    // SQLITE_BUSY_RECOVERY is 261, and 261 & 0xff is 5, SQLITE_BUSY. Any other failure ends the
    // loop at once.
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(sqlite_error(db, rc));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::expected<std::unique_ptr<Connection>, StorageError> Connection::open(const ConnectionSettings& settings) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's per-connection lock, so a connection must be used by
  // one thread at a time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (settings.create_if_missing) flags |= SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(settings.path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message is taken from it
    // first, then the handle is closed.
    StorageError error = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here the Connection owns the handle, so each early return below closes it.
  std::unique_ptr<Connection> connection(new Connection(db, settings.slow_statement));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(settings.busy_timeout.count()));
  // Foreign key enforcement is a per-connection setting that the database file does not remember,
  // so each connection must turn it on.
  ZOQ_TRY(connection->execute_batch("PRAGMA foreign_keys = ON;"));
  // The pragma answers with the mode now in force; a file system or build
  // that cannot share the write-ahead log keeps its rollback journal, which
  // is safe, only slower (readers hold the writer back): the pool reports it.
  connection->journal_mode_ = ZOQ_TRY(switch_to_wal(db, settings.busy_timeout));
  // Registered last, so the set-up statements above are not logged. The hook keeps the raw address
  // of the heap object, which stays the same when the unique_ptr is moved.
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &Connection::trace, connection.get());
  return connection;
}

// With sqlite3_close_v2, a handle that still has unfinalized statements is released only once the
// last of them is finalized.
Connection::~Connection() { sqlite3_close_v2(db_); }

int Connection::trace(unsigned kind, void* context, void* statement, void* detail) {
  if (kind != SQLITE_TRACE_PROFILE) return 0;
  const auto* self = static_cast<const Connection*>(context);
  const auto nanoseconds = *static_cast<const sqlite3_int64*>(detail);
  // Strictly greater: with a threshold of 1 s, a statement of exactly 1,000,000,000 ns is logged
  // at debug level and one nanosecond more makes it a warning.
  const bool slow = nanoseconds > std::chrono::duration_cast<std::chrono::nanoseconds>(self->slow_statement_).count();
  const log::Level level = slow ? log::Level::Warn : log::Level::Debug;
  if (!log::enabled(level, kStatementLogTarget)) return 0;
  // sqlite3_sql keeps the placeholders: bound values never reach the log.
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  log::log_event(level, kStatementLogTarget, slow ? "slow statement" : "statement executed",
                 {{"statement", sql ? sql : ""},
                  {"elapsed_us", static_cast<std::uint64_t>(nanoseconds < 0 ? 0 : nanoseconds / 1000)}});
  return 0;
}

std::expected<void, StorageError> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

std::expected<Statement, StorageError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminator. Only the first statement of the text is
  // compiled; several at once belong in execute_batch.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(sqlite_error(db_, rc));
  }
  // Empty text or a lone comment compiles without error but yields no statement.
  if (stmt == nullptr) return std::unexpected(StorageError::database("the statement text holds no statement"));
  return Statement(db_, stmt);
}

std::expected<Transaction, StorageError> Connection::begin_immediate() {
  // Takes the write lock up front, so contention shows here, under the busy timeout, and not at a
  // later write after work has been done.
  ZOQ_TRY(execute_batch("BEGIN IMMEDIATE"));
  return Transaction(this);
}

std::expected<Transaction, StorageError> Connection::begin() {
  // A deferred transaction takes no lock until its first read or write, so a later write can still
  // fail as busy.
  ZOQ_TRY(execute_batch("BEGIN"));
  return Transaction(this);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::ping() { return sqlite3_exec(db_, "SELECT 1", nullptr, nullptr, nullptr) == SQLITE_OK; }

// ---- Transaction ----------------------------------------------------------

Transaction::~Transaction() {
  // A destructor cannot report failure, so the result is dropped.
  if (connection_ != nullptr) (void)rollback();
}

std::expected<void, StorageError> Transaction::commit() {
  Connection* connection = connection_;
  if (connection == nullptr) return std::unexpected(StorageError::database("the transaction has already ended"));
  auto result = connection->execute_batch("COMMIT");
  // Cleared only on success: after a failed COMMIT, such as a busy one, the caller may try again,
  // and otherwise the destructor rolls back.
  if (result) connection_ = nullptr;
  return result;
}

std::expected<void, StorageError> Transaction::rollback() {
  Connection* connection = connection_;
  if (connection == nullptr) return {};
  // Cleared before the attempt, so a rollback is tried once and later calls succeed without doing
  // anything.
  connection_ = nullptr;
  // A failed statement may already have ended the transaction.
  if (sqlite3_get_autocommit(connection->handle()) != 0) return {};
  return connection->execute_batch("ROLLBACK");
}

}  // namespace zoq::storage
