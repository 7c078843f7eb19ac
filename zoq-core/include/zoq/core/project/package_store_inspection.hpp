// Package-store maintenance: every installed object with what still keeps it
// (and why), the bytes collection would free, and, when asked, collection of
// unneeded objects and purge of leftovers of interrupted collections, within
// a removal budget.
//
// Runs under the store's maintenance lock taken exclusively without waiting,
// so no install, restore, verification or package operation runs meanwhile.
// An object is only removed while its lease is held, which proves that no
// engine host has it open; removal goes through trash/, so an interrupted run
// leaves a trash entry that a later run purges. A run that may change the
// store (`apply`) first removes what killed installs and collections left
// (store_leftovers.hpp). Blocking (it also waits for the project registry
// query): run on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::project {

inline constexpr std::size_t kPackageInspectionLimit = 10'000;
// Test points (zoq/base/test_point.hpp) of a collection: the object is in
// trash/; its tree is deleted and its lease file not yet.
inline constexpr std::string_view kObjectTrashedPoint = "maintenance.object-trashed";
inline constexpr std::string_view kObjectDeletedPoint = "maintenance.object-deleted";

// Why an object stays, in the order the rules are applied.
enum class RetentionReason : std::uint8_t {
  project_lock,
  prepared_environment,
  project_requirements,
  pin,
  package_dependency,
  legacy_object,
  active_host,
};
std::string_view retention_reason_text(RetentionReason reason);

struct PackageObjectReport {
  std::string object;
  std::string name;
  std::string id;
  std::string version;
  std::string kind;  // "plugin", "sample" or "template"
  bool current = false;
  std::string digest;
  std::uint64_t bytes = 0;
  std::vector<RetentionReason> retained_by;  // empty: collectable
  friend bool operator==(const PackageObjectReport&, const PackageObjectReport&) = default;
};

struct PackageStoreReport {
  std::vector<PackageObjectReport> objects;  // by object name, byte order
  std::vector<std::string> removed;          // purged trash entries, then collected objects
  std::uint64_t reclaimable_bytes = 0;       // every reported object nothing retains
  friend bool operator==(const PackageStoreReport&, const PackageStoreReport&) = default;
};

// Compact {objects, removed, reclaimable_bytes}, objects with their keys in
// the order of PackageObjectReport.
std::string package_store_report_to_json(const PackageStoreReport& report);

// `digest` narrows the report (and the collection) to one package and skips
// the trash purge; `limit` (1 to 256) bounds removals. Errors: the lock's Io;
// Invalid "expected a package digest and maintenance limit from 1 to 256",
// "cannot inspect project registry: ...", "package store exceeds the
// maintenance inspection limit", "aggregate package size overflow", "package
// is missing or retained; inspect the removal plan for details" (a digest
// with apply that removed nothing); the retention inspection's and the
// metadata readers' errors; Io for listings, renames and deletions. A failure
// after removals keeps them.
std::expected<PackageStoreReport, distribution::DistributionError> inspect_package_store(
    const distribution::PackageStore& store, std::optional<std::string_view> digest, bool apply, std::int64_t limit,
    const storage::Pool& pool, const std::filesystem::path& data_dir);


}  // namespace zoq::core::project
