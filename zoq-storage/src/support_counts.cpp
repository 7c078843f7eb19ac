/*
 * Counts the rows behind a fixed list of support figures with one SELECT that holds a subquery for
 * each entry of kCounters. The entry's key serves as column alias, as published key and as the
 * name by which the value is read back, so the three cannot drift apart. The pool overload runs
 * the connection overload as a job.
 */
#include "zoq/storage/support_counts.hpp"

#include <string>

#include "zoq/base/try.hpp"

namespace zoq::storage {

namespace {

struct Counter {
  std::string_view key;
  std::string_view table;
  std::string_view condition;  // empty: every row
};

// Removals already restored or purged are history, not work, and stay out.
constexpr std::array<Counter, kSupportCountTotal> kCounters = {{
    {"installations", "installations", ""},
    {"managed_installations", "managed_installations", ""},
    {"projects", "projects", ""},
    {"pinned_projects", "projects", "installation_id IS NOT NULL"},
    {"pending_installations", "installation_jobs", "state = 'pending'"},
    {"completed_installations", "installation_jobs", "state = 'completed'"},
    {"interrupted_installations", "installation_jobs", "state = 'interrupted'"},
    {"pending_removals", "removal_jobs", "state = 'pending'"},
    {"quarantined_removals", "removal_jobs", "state = 'quarantined'"},
    {"restoring_removals", "removal_jobs", "state = 'restoring'"},
    {"purging_removals", "removal_jobs", "state = 'purging'"},
    {"queued_downloads", "download_jobs", "state = 'queued'"},
    {"running_downloads", "download_jobs", "state = 'running'"},
    {"completed_downloads", "download_jobs", "state = 'completed'"},
    {"failed_downloads", "download_jobs", "state = 'failed'"},
    {"cancelled_downloads", "download_jobs", "state = 'cancelled'"},
    {"interrupted_downloads", "download_jobs", "state = 'interrupted'"},
}};

// Keeps the order of kCounters, so kSupportCountKeys[i] names the figure in values[i].
constexpr std::array<std::string_view, kSupportCountTotal> keys_of() {
  std::array<std::string_view, kSupportCountTotal> keys{};
  for (std::size_t i = 0; i < kSupportCountTotal; ++i) keys[i] = kCounters[i].key;
  return keys;
}

// The pinned_projects entry becomes (SELECT COUNT(*) FROM projects WHERE installation_id IS NOT
// NULL) AS pinned_projects. The texts are joined unescaped, which works because they are constants
// of this table and not input.
std::string counter_statement() {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kCounters.size(); ++i) {
    const Counter& c = kCounters[i];
    if (i > 0) sql += ", ";
    sql += "(SELECT COUNT(*) FROM ";
    sql += c.table;
    if (!c.condition.empty()) {
      sql += " WHERE ";
      sql += c.condition;
    }
    sql += ") AS ";
    sql += c.key;
  }
  return sql;
}

}  // namespace

const std::array<std::string_view, kSupportCountTotal> kSupportCountKeys = keys_of();

std::expected<SupportCounts, StorageError> storage_support_counts(Connection& connection) {
  // Built on the first call and then shared; C++ makes the initialization of a local static
  // thread-safe, so jobs on several connections may arrive here together.
  static const std::string sql = counter_statement();
  // A single statement reads one snapshot in SQLite, so the figures agree with each other even
  // while other connections write.
  Statement statement = ZOQ_TRY(connection.prepare(sql));
  const bool found = ZOQ_TRY(statement.step());
  // A SELECT without FROM gives one row even when the tables are empty, so empty tables yield
  // zeros and not this error.
  if (!found) return std::unexpected(StorageError::row_not_found());
  SupportCounts counts;
  const Row row = statement.row();
  for (std::size_t i = 0; i < kSupportCountTotal; ++i)
    counts.values[i] = ZOQ_TRY(row.get<std::int64_t>(kCounters[i].key));
  return counts;
}

std::expected<SupportCounts, StorageError> storage_support_counts(const Pool& pool) {
  return pool.call([](Connection& c) { return storage_support_counts(c); });
}

}  // namespace zoq::storage
