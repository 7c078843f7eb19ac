// StorageError: the error of every database operation.
//
// `DatabaseError` is an error of the SQL access layer (statement failures,
// missing rows, pool time-outs, decoding failures) and `MigrationError` one of
// the migration run; both carry their own text.
#pragma once

#include <string>
#include <variant>

#include "zoq/base/error_source.hpp"

namespace zoq::storage {

// The text of a single-row read or a guarded update that matched no row.
inline constexpr const char* kRowNotFound = "no rows returned by a query that expected to return at least one row";
inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";

class DatabaseError final : public ErrorSource {
 public:
  explicit DatabaseError(std::string text) : text_(std::move(text)) {}
  static DatabaseError row_not_found() { return DatabaseError(kRowNotFound); }
  const std::string& text() const { return text_; }
  std::string display() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

class MigrationError final : public ErrorSource {
 public:
  explicit MigrationError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  std::string display() const override { return text_; }
  std::string debug() const override;

 private:
  std::string text_;
};

class StorageError final : public ErrorSource {
 public:
  struct InvalidTheme {
    std::string text;
  };
  using Value = std::variant<DatabaseError, MigrationError, InvalidTheme>;

  StorageError(DatabaseError error) : value_(std::move(error)) {}
  StorageError(MigrationError error) : value_(std::move(error)) {}
  static StorageError database(std::string text) { return StorageError(DatabaseError(std::move(text))); }
  static StorageError row_not_found() { return StorageError(DatabaseError::row_not_found()); }
  static StorageError invalid_theme(std::string text) { return StorageError(InvalidTheme{std::move(text)}); }

  const Value& value() const { return value_; }
  bool is_database() const { return value_.index() == 0; }
  bool is_migration() const { return value_.index() == 1; }
  bool is_invalid_theme() const { return value_.index() == 2; }

  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit StorageError(InvalidTheme theme) : value_(std::move(theme)) {}
  Value value_;
};

}  // namespace zoq::storage
