/*
 * Works out what registered projects still need from the package store, in three parallel passes:
 * each project's manifest, requirements and lock, then the environment directories, then the index
 * files found there. Every pass fills one slot per item and is merged afterwards in input order,
 * so the result does not depend on which read ends first. The first pass also yields the map that
 * tells the second which index counts for a project. A failed manifest, lock or index read ends
 * the inspection with an error rather than a shorter result.
 */
#include "zoq/core/project/project_package_retention.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "zoq/base/blocking_for_each.hpp"
#include "zoq/base/slot_results.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

bool has_json_extension(std::string_view name) {
  // As a path's extension: the text after the last "." of a name that does
  // not start with it (".json" alone has none).
  const std::size_t dot = name.rfind('.');
  // The match is exact and case-sensitive: "a.json" passes, while "a.json.tmp" has the extension
  // ".tmp" and "a.JSON" differs in case.
  return dot != std::string_view::npos && dot != 0 && name.substr(dot) == ".json";
}

}  // namespace

// Adds the last component of each root that sits directly under an "objects" component: a root
// ending in "objects/abc" adds "abc", one ending in "other/abc" is skipped without an error.
// Reading and parsing come before the first insertion, so on failure the set is unchanged.
std::expected<void, dist::DistributionError> collect_prepared_environment_objects(
    const std::filesystem::path& index_path, std::set<std::string>& objects) {
  const std::string bytes = ZOQ_TRY(read_metadata_file_1mib(index_path));
  const dist::PluginEnvironmentIndex index = ZOQ_TRY(dist::parse_plugin_environment_index(bytes));
  for (const dist::RawPath& root : index.roots) {
    const auto components = path_components(root.unchecked_text());
    if (components.size() < 2) continue;
    const std::string_view name = components.back();
    if (components[components.size() - 2] != "objects" || name == ".." || !is_valid_utf8(name)) continue;
    objects.emplace(name);
  }
  return {};
}

std::expected<ProjectPackageRetention, dist::DistributionError> inspect_registered_project_packages(
    const std::filesystem::path& data_dir, std::span<const storage::ProjectRecord> projects) {
  // What one project's files contribute, read on its own so the projects'
  // reads run at once; merged in registry order, whose first failure is the
  // one reported.
  struct ProjectPart {
    std::optional<dist::ProjectPluginRequirements> unlocked;
    std::vector<std::string> locked_digests;
    std::optional<std::pair<std::string, std::string>> index;  // project id, current index name
  };
  const auto read_project = [](const storage::ProjectRecord& project) -> std::expected<ProjectPart, dist::DistributionError> {
    ProjectPart part;
    // Unwrapped by hand rather than with ZOQ_TRY so that the error can name the project it came
    // from.
    auto manifest = read_project_manifest(project.manifest_path);
    if (!manifest) {
      return std::unexpected(dist::DistributionError::invalid(
          fmt::format("cannot inspect registered project {}: {}", project.id, manifest.error().display())));
    }
    // The id must agree with the registry row, since it becomes the key that environment
    // directories are matched against below.
    if (manifest->id != project.id)
      return std::unexpected(
          dist::DistributionError::invalid("registered project identity changed during package maintenance"));
    // Such a project adds no entry to current_index, so a directory bearing its id later keeps all
    // its JSON indexes.
    if (!manifest->plugin_requirements) return part;
    const auto [requirements_path, lock_path] = ZOQ_TRY(project_requirements_paths(*manifest));
    const std::string requirements_bytes = ZOQ_TRY(read_metadata_file_1mib(requirements_path));
    auto requirements = ZOQ_TRY(dist::parse_project_plugin_requirements(requirements_bytes));
    const auto lock_bytes = ZOQ_TRY(read_optional_metadata_file(lock_path));
    if (!lock_bytes) {
      part.unlocked = std::move(requirements);
      return part;
    }
    const dist::PluginLock lock = ZOQ_TRY(dist::parse_plugin_lock(*lock_bytes));
    for (const dist::PluginResolution& resolution : lock.resolutions)
      for (const dist::LockedArtifact& artifact : resolution.artifacts)
        if (artifact.provenance.mode == dist::Provenance::trusted_tuf)
          part.locked_digests.push_back(artifact.manifest.sha256);
    // A stale lock counts twice: the digests gathered above stay, and the requirements are added
    // as if there were no lock.
    if (!dist::check_plugin_lock_fresh(lock, requirements_bytes)) part.unlocked = std::move(requirements);
    // The name is derived from the lock file's raw bytes, not its parsed form, so even a change of
    // whitespace points to another index.
    part.index.emplace(manifest->id, dist::plugin_requirements_sha256(*lock_bytes) + ".json");
    return part;
  };
  SlotResults<ProjectPart, dist::DistributionError> parts(projects.size());
  const auto finished =
      run_blocking_for_each(projects.size(), [&](std::size_t i) { parts.set(i, read_project(projects[i])); });
  // Only an exception escapes a read; it stays one.
  if (!finished) throw std::runtime_error(finished.error().display());

  ProjectPackageRetention retention;
  // Project id -> the index named after its current lock: only that one of
  // the project's indexes protects anything.
  std::map<std::string, std::string, std::less<>> current_index;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    // Errors are looked at only here, after all reads have ended, so with projects 2 and 5 both
    // failing it is always 2 that is reported.
    if (auto& error = parts.error(i)) return std::unexpected(std::move(*error));
    ProjectPart& part = *parts.value(i);
    if (part.unlocked) retention.unlocked_requirements.push_back(std::move(*part.unlocked));
    for (std::string& digest : part.locked_digests) retention.locked_digests.insert(std::move(digest));
    if (part.index) current_index[part.index->first] = std::move(part.index->second);
  }

  const std::filesystem::path root = data_dir / kPluginEnvironmentsDirectory;
  // With no such directory there are no prepared environments to add, and what the projects gave
  // is the whole answer.
  if (!is_directory_at(root, LinkRule::Refuse)) return retention;
  // A directory per project: listed at once too, each entry's indexes kept
  // in listing order, the first failure in that order reported.
  const std::vector<DirectoryEntry> entries = ZOQ_TRY(list_directory(root));
  // Each job writes only found[i] and its own slot in `listed`, which is why the vectors are sized
  // up front and need no lock.
  std::vector<std::vector<std::filesystem::path>> found(entries.size());
  SlotResults<void, dist::DistributionError> listed(entries.size());
  const auto listings = run_blocking_for_each(entries.size(), [&](std::size_t i) {
    const DirectoryEntry& entry = entries[i];
    if (entry.type != FileType::Directory) {
      // A JSON file directly under the root belongs to no project directory, so it is kept without
      // consulting current_index.
      if (has_json_extension(entry.name)) found[i].push_back(root / entry.name);
      return;
    }
    listed.set(i, [&]() -> std::expected<void, dist::DistributionError> {
      const auto expected = current_index.find(entry.name);
      const std::vector<DirectoryEntry> files = ZOQ_TRY(list_directory(root / entry.name));
      for (const DirectoryEntry& file : files) {
        if (!has_json_extension(file.name)) continue;
        // The filter applies only to projects with a lock. If "p" maps to "ab.json", then
        // "p/cd.json" is dropped, but "q/cd.json" is kept when "q" has no entry.
        if (expected != current_index.end() && file.name != expected->second) continue;
        found[i].push_back(root / entry.name / file.name);
      }
      return {};
    }());
  });
  if (!listings) throw std::runtime_error(listings.error().display());
  std::vector<std::filesystem::path> indexes;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto& error = listed.error(i)) return std::unexpected(std::move(*error));
    for (std::filesystem::path& index : found[i]) indexes.push_back(std::move(index));
  }
  // One set per index keeps the parallel readers apart; they are joined only after all have
  // finished.
  std::vector<std::set<std::string>> named(indexes.size());
  SlotResults<void, dist::DistributionError> collected(indexes.size());
  const auto indexes_read = run_blocking_for_each(indexes.size(), [&](std::size_t i) {
    collected.set(i, collect_prepared_environment_objects(indexes[i], named[i]));
  });
  if (!indexes_read) throw std::runtime_error(indexes_read.error().display());
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (auto& error = collected.error(i)) return std::unexpected(std::move(*error));
    // Moves the nodes across without copying the names; a name already present stays behind in
    // named[i].
    retention.prepared_objects.merge(named[i]);
  }
  return retention;
}

}  // namespace zoq::core::project
