#include "zoq/core/project/project_listing.hpp"

#include <chrono>
#include <stdexcept>

#include "zoq/base/blocking_for_each.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/clock.hpp"
#include "zoq/base/performance.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/storage/project_queries.hpp"

namespace zoq::core::project {

namespace {

storage::ProjectListEntry read_registered_project_manifest(storage::ProjectRecord& record) {
  storage::ProjectListEntry entry;
  auto manifest = read_project_manifest(record.manifest_path);
  if (!manifest) {
    entry.diagnostic = manifest.error().display();
  } else if (manifest->id != record.id) {
    entry.diagnostic = "Manifest UUID changed";
  } else {
    entry.manifest = project_manifest_json(*manifest);
  }
  entry.project = std::move(record);
  return entry;
}

}  // namespace

std::vector<storage::ProjectListEntry> read_registered_project_manifests(std::vector<storage::ProjectRecord> records) {
  // Thousands of small reads, each mostly waiting on the file system.
  std::vector<storage::ProjectListEntry> entries(records.size());
  const auto read = run_blocking_for_each(
      records.size(), [&](std::size_t i) { entries[i] = read_registered_project_manifest(records[i]); });
  // Only an exception escapes a read: it stays the panic of this task.
  if (!read) throw std::runtime_error(read.error().display());
  return entries;
}

std::expected<std::vector<storage::ProjectListEntry>, ProjectError> list_registered_projects(const storage::Pool& pool) {
  const auto start = std::chrono::steady_clock::now();
  const auto database_start = std::chrono::steady_clock::now();
  std::vector<storage::ProjectRecord> records = ZOQ_TRY(storage::storage_list_projects(pool));
  const std::uint64_t database_us = elapsed_us(database_start);
  const std::uint64_t project_count = records.size();

  const auto read_start = std::chrono::steady_clock::now();
  auto entries = ZOQ_TRY(run_blocking([records = std::move(records)]() mutable {
                           return read_registered_project_manifests(std::move(records));
                         }).get());
  const std::uint64_t manifest_read_us = elapsed_us(read_start);

  performance_event("project registry listed",
                    {{"operation", "project_list"},
                     {"project_count", project_count},
                     {"database_us", database_us},
                     {"manifest_read_us", manifest_read_us}},
                    start);
  return entries;
}

std::expected<std::vector<storage::ProjectListEntry>, ProjectError> list_registered_projects(
    const ApplicationState& application) {
  return list_registered_projects(application.pool);
}

}  // namespace zoq::core::project
