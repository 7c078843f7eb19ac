/*
 * Brings a database up to the schema this build expects and records each step in the
 * _zoq_migrations journal. A run first checks the journal against the given migrations, then
 * applies those not yet recorded, in the order given. The SHA-384 of a migration's SQL ties a
 * journal row to its text, so an applied migration must never be edited; add a new version
 * instead. Several processes may start at once, because each migration checks the journal again
 * under the write lock.
 */
#include "zoq/storage/migrations.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "embedded_migration_texts.hpp"

namespace zoq::storage {
namespace {

StorageError migration_error(std::string text) { return StorageError(MigrationError(std::move(text))); }

// Any database failure while the runner works is a migration failure.
template <class T>
std::expected<T, StorageError> as_migration(std::expected<T, StorageError> result, std::string_view context) {
  // Success passes through untouched. On failure the underlying cause is preferred for the
  // message, and the context says which step was running.
  if (result) return result;
  const ErrorSource* inner = result.error().cause();
  return std::unexpected(
      migration_error(fmt::format("{}: {}", context, inner ? inner->display() : result.error().display())));
}

struct JournalRow {
  std::int64_t version;
  std::vector<std::uint8_t> checksum;

  static std::expected<JournalRow, StorageError> from_row(const Row& row) {
    const auto version = ZOQ_TRY(row.get<std::int64_t>("version"));
    auto checksum = ZOQ_TRY(row.get<std::vector<std::uint8_t>>("checksum"));
    return JournalRow{version, std::move(checksum)};
  }
};

struct VersionRow {
  std::int64_t version;
  static std::expected<VersionRow, StorageError> from_row(const Row& row) {
    const auto version = ZOQ_TRY(row.get<std::int64_t>("version"));
    return VersionRow{version};
  }
};

// The four-iterator form of std::equal also compares lengths, so a stored blob of the wrong size
// counts as different instead of being read past its end.
bool same_checksum(const JournalRow& row, const Migration& migration) {
  return std::equal(row.checksum.begin(), row.checksum.end(), migration.checksum.begin(), migration.checksum.end());
}

StorageError modified_error(const Migration& migration) {
  return migration_error(fmt::format("migration {} was previously applied but has been modified", migration.version));
}

// `modified`: another connection recorded this version with other contents.
enum class Applied { now, by_another_connection, modified };

// The migration's SQL and its journal row commit together, so a failure before the commit records
// neither. As the SQL runs inside this transaction, it must not contain BEGIN or COMMIT of its
// own.
std::expected<Applied, StorageError> apply(Connection& connection, const Migration& migration) {
  const auto start = std::chrono::steady_clock::now();
  Transaction transaction = ZOQ_TRY(connection.begin_immediate());
  // Another process starting at the same time may have applied it since the
  // journal was read: the journal as seen under the write lock decides.
  std::optional<JournalRow> recorded;
  {
    // The inner block ends the statement's life before the migration runs; SQLite refuses some
    // schema changes, such as DROP TABLE, while a read is open on the connection.
    Statement statement =
        ZOQ_TRY(connection.query("SELECT version, checksum FROM _zoq_migrations WHERE version = ?", migration.version));
    recorded = ZOQ_TRY(statement.fetch_optional<JournalRow>());
  }
  if (recorded) {
    if (!same_checksum(*recorded, migration)) return Applied::modified;
    ZOQ_TRY(transaction.commit());
    return Applied::by_another_connection;
  }
  ZOQ_TRY(connection.execute_batch(migration.sql));
  // The -1 stands in for the duration, which is known only after the commit.
  ZOQ_TRY(connection.execute(
      "INSERT INTO _zoq_migrations (version, description, success, checksum, execution_time) VALUES (?, ?, TRUE, ?, -1)",
      migration.version, migration.description, std::span<const std::uint8_t>(migration.checksum)));
  ZOQ_TRY(transaction.commit());
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  // Runs outside the transaction so that the time includes the commit. If it fails, the migration
  // stays applied and the next run skips it.
  ZOQ_TRY(connection.execute("UPDATE _zoq_migrations SET execution_time = ? WHERE version = ?",
                             static_cast<std::int64_t>(nanoseconds), migration.version));
  return Applied::now;
}

}  // namespace

// EVP_sha384 writes 48 bytes, so MigrationChecksum must have room for that many.
MigrationChecksum sha384(std::string_view bytes) {
  MigrationChecksum digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha384(), nullptr);
  return digest;
}

Migration Migration::make(std::int64_t version, std::string description, std::string sql) {
  Migration migration{version, std::move(description), std::move(sql), {}};
  // Hashes the member because the sql parameter has already been moved from. Even a changed space
  // or line ending gives another checksum, while the description is not covered.
  migration.checksum = sha384(migration.sql);
  return migration;
}

const std::vector<Migration>& embedded_migrations() {
  // Built on the first call and then shared; C++ makes this initialisation safe when several
  // threads arrive together.
  static const std::vector<Migration> migrations = [] {
    std::vector<Migration> list;
    for (const auto& text : detail::embedded_migration_texts()) {
      list.push_back(Migration::make(text.version, std::string(text.description), std::string(text.sql)));
    }
    return list;
  }();
  return migrations;
}

// Each migration commits on its own: if the third of four fails, the first two stay applied and a
// later run resumes at the third. The span is not sorted, so pass it in ascending version order.
std::expected<void, StorageError> run_migrations(Connection& connection, std::span<const Migration> migrations) {
  ZOQ_TRY(as_migration(connection.execute_batch(
                           "CREATE TABLE IF NOT EXISTS _zoq_migrations (\n"
                           "    version BIGINT PRIMARY KEY,\n"
                           "    description TEXT NOT NULL,\n"
                           "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
                           "    success BOOLEAN NOT NULL,\n"
                           "    checksum BLOB NOT NULL,\n"
                           "    execution_time BIGINT NOT NULL\n"
                           ");"),
                       "cannot create the migration journal"));

  // A row with success false stops the run before anything is applied, since the schema may be
  // half changed.
  auto failed = ZOQ_TRY(as_migration(
      [&]() -> std::expected<std::optional<VersionRow>, StorageError> {
        Statement statement = ZOQ_TRY(connection.prepare(
            "SELECT version FROM _zoq_migrations WHERE success = false ORDER BY version LIMIT 1"));
        return statement.fetch_optional<VersionRow>();
      }(),
      "cannot read the migration journal"));
  if (failed) {
    return std::unexpected(migration_error(fmt::format(
        "migration {} is partially applied; the database must be repaired or restored from a backup", failed->version)));
  }

  auto applied = ZOQ_TRY(as_migration(
      [&]() -> std::expected<std::vector<JournalRow>, StorageError> {
        Statement statement =
            ZOQ_TRY(connection.prepare("SELECT version, checksum FROM _zoq_migrations ORDER BY version"));
        return statement.fetch_all<JournalRow>();
      }(),
      "cannot read the migration journal"));

  // Refuses a database that is ahead of this build: with versions 1, 2 and 3 in the journal and
  // only 1 and 2 given, the run stops at 3 before applying anything.
  for (const auto& row : applied) {
    const bool known = std::any_of(migrations.begin(), migrations.end(),
                                   [&](const Migration& m) { return m.version == row.version; });
    if (!known) {
      return std::unexpected(migration_error(
          fmt::format("migration {} was previously applied but is missing in this build's migrations", row.version)));
    }
  }

  // The list read above may be out of date by now. It serves to skip recorded versions and spot
  // edited ones, while apply decides for the rest.
  for (const auto& migration : migrations) {
    auto recorded = std::find_if(applied.begin(), applied.end(),
                                 [&](const JournalRow& row) { return row.version == migration.version; });
    if (recorded != applied.end()) {
      if (!same_checksum(*recorded, migration)) return std::unexpected(modified_error(migration));
      continue;
    }
    const Applied outcome =
        ZOQ_TRY(as_migration(apply(connection, migration), fmt::format("while executing migration {}", migration.version)));
    // A version applied meanwhile by another connection with the same checksum counts as done, so
    // only a differing one ends the run here.
    if (outcome == Applied::modified) return std::unexpected(modified_error(migration));
  }
  return {};
}

}  // namespace zoq::storage
