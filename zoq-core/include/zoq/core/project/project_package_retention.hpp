// What registered projects still need of the package store, gathered for all
// of them at once before package maintenance removes anything: the digests
// their locks name, the requirements of projects without a usable lock, and
// the store objects that prepared environment indexes point at.
//
// All or nothing: one project that cannot be read fails the whole
// inspection, so maintenance never removes what an unreadable project needs.
// Reads files only and takes no lock; the caller holds the store's exclusive
// maintenance lock. Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::project {

struct ProjectPackageRetention {
  // Projects that declare requirements with no lock or a stale one, in order.
  std::vector<distribution::ProjectPluginRequirements> unlocked_requirements;
  // Metadata digests of trusted artifacts in every resolution of every lock.
  std::set<std::string> locked_digests;
  // Object directory names listed by the inspected environment indexes.
  std::set<std::string> prepared_objects;
};

// Only `id` and `manifest_path` of the records are read. Errors: Invalid
// "cannot inspect registered project {id}: {manifest error}", Invalid
// "registered project identity changed during package maintenance", the
// readers' and parsers' failures, Io for a listing.
std::expected<ProjectPackageRetention, distribution::DistributionError> inspect_registered_project_packages(
    const std::filesystem::path& data_dir, std::span<const storage::ProjectRecord> projects);

// Adds to `objects` the final name of every root of the index whose parent
// directory is named "objects"; other roots (explicit local directories) are
// not the store's.
std::expected<void, distribution::DistributionError> collect_prepared_environment_objects(
    const std::filesystem::path& index_path, std::set<std::string>& objects);

}  // namespace zoq::core::project
