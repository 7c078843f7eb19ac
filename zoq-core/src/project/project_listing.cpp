/*
 * Lists the registered projects together with what their manifest files hold now. The rows come
 * from a database query, then a blocking task reads the manifests and pairs each row with either
 * its manifest as JSON or a diagnostic. One unreadable project therefore doesn't fail the list;
 * only a database or task failure does. The callback form does the work, and the future form wraps
 * it.
 */
#include "zoq/core/project/project_listing.hpp"

#include <chrono>
#include <memory>
#include <stdexcept>

#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/blocking_for_each.hpp"
#include "zoq/base/clock.hpp"
#include "zoq/base/performance.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/storage/project_queries.hpp"

namespace zoq::core::project {

namespace {

// Empties the record passed in: it is moved into the entry.
storage::ProjectListEntry read_registered_project_manifest(storage::ProjectRecord& record) {
  storage::ProjectListEntry entry;
  reach_test_point(kRegisteredManifestReadPoint, record.manifest_path);
  auto manifest = read_project_manifest(record.manifest_path);
  if (!manifest) {
    entry.diagnostic = manifest.error().display();
  } else if (manifest->id != record.id) {
    // The file was readable but belongs to another id, so its contents are withheld and only the
    // diagnostic is set.
    entry.diagnostic = "Manifest UUID changed";
  } else {
    entry.manifest = project_manifest_json(*manifest);
  }
  // Must come last, since the path and id are read from the record above.
  entry.project = std::move(record);
  return entry;
}

}  // namespace

std::vector<storage::ProjectListEntry> read_registered_project_manifests(std::vector<storage::ProjectRecord> records) {
  // Thousands of small reads, each mostly waiting on the file system.
  std::vector<storage::ProjectListEntry> entries(records.size());
  // The vector has its full size beforehand and index i touches only record i and entry i, so
  // reads need no lock between them and the result keeps the order of the records.
  const auto read = run_blocking_for_each(
      records.size(), [&](std::size_t i) { entries[i] = read_registered_project_manifest(records[i]); });
  // Only an exception escapes a read: it stays the panic of this task.
  if (!read) throw std::runtime_error(read.error().display());
  return entries;
}

void list_registered_projects(const storage::Pool& pool, std::move_only_function<void(ProjectListing)> done) {
  const auto start = std::chrono::steady_clock::now();
  // Taken before posting, so the database time includes any wait for a free connection as well as
  // the query.
  const auto database_start = std::chrono::steady_clock::now();
  pool.post([](storage::Connection& connection) { return storage::storage_list_projects(connection); },
            [start, database_start, done = std::move(done)](
                std::expected<std::vector<storage::ProjectRecord>, storage::StorageError> records) mutable {
              if (!records) {
                done(std::unexpected(ProjectError(std::move(records).error())));
                return;
              }
              const std::uint64_t database_us = elapsed_us(database_start);
              // Counted now because the records are moved into the next task.
              const std::uint64_t project_count = records->size();
              const auto read_start = std::chrono::steady_clock::now();
              // Handed off at once: the database worker is not kept for the file work.
              run_blocking_then(
                  [records = std::move(*records)]() mutable {
                    return read_registered_project_manifests(std::move(records));
                  },
                  [start, database_us, project_count, read_start, done = std::move(done)](
                      std::expected<std::vector<storage::ProjectListEntry>, TaskFailure> entries) mutable {
                    if (!entries) {
                      done(std::unexpected(ProjectError(std::move(entries).error())));
                      return;
                    }
                    // Reported only for a successful listing. The manifest time also includes the
                    // wait before the blocking task starts.
                    performance_event("project registry listed",
                                      {{"operation", "project_list"},
                                       {"project_count", project_count},
                                       {"database_us", database_us},
                                       {"manifest_read_us", elapsed_us(read_start)}},
                                      start);
                    done(std::move(*entries));
                  });
            });
}

// The callback shares ownership of the promise, which therefore outlives this function. Failures
// arrive as the error inside the ProjectListing value, not as an exception from the future.
std::future<ProjectListing> list_registered_projects(const storage::Pool& pool) {
  auto promise = std::make_shared<std::promise<ProjectListing>>();
  auto future = promise->get_future();
  list_registered_projects(pool, [promise](ProjectListing result) { promise->set_value(std::move(result)); });
  return future;
}

}  // namespace zoq::core::project
