#include "zoq/core/project/package_store_inspection.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <stdexcept>

#include "zoq/base/blocking_for_each.hpp"
#include "zoq/base/slot_results.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/project_package_retention.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/plugin/version_range.hpp"
#include "zoq/distribution/store/installed_plugin_object.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/object_lease.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_files.hpp"
#include "zoq/distribution/store/store_leftovers.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/storage/project_queries.hpp"

namespace zoq::core::project {

namespace dist = distribution;
using dist::DistributionError;

namespace {

constexpr std::array<std::string_view, 7> kReasonTexts{"project_lock",       "prepared_environment",
                                                       "project_requirements", "pin",
                                                       "package_dependency", "legacy_object",
                                                       "active_host"};

struct StoredObject {
  PackageObjectReport report;
  dist::InstalledObjectDescription description;  // plugin set for plugin objects
};

// The store's directories, each checked and opened once, so that the entries
// below them are checked and read relative to them rather than by a walk of
// their whole path per file. One that cannot be opened so stays empty: its
// entries then take the walk from the root, which reports what is wrong with
// it at the entry whose read meets it first, as before.
struct StoreDirectories {
  std::optional<dist::CheckedDirectory> objects;
  std::optional<dist::CheckedDirectory> inventory;
  std::optional<dist::CheckedDirectory> leases;
  std::optional<dist::CheckedDirectory> pins;

  StoreDirectories(const dist::PackageStore& store, dist::CheckedDirectories& checked) {
    const auto open = [&](std::optional<dist::CheckedDirectory>& slot, const std::filesystem::path& path) {
      if (auto opened = dist::CheckedDirectory::open(path, checked)) slot.emplace(std::move(*opened));
    };
    open(objects, store.objects());
    open(inventory, store.inventory());
    open(leases, store.leases());
    open(pins, store.pins());
  }
};

std::expected<StoredObject, DistributionError> read_stored_object(const dist::PackageStore& store,
                                                                  const dist::ObjectDirectoryName& parsed,
                                                                  std::string name,
                                                                  const StoreDirectories& directories,
                                                                  dist::CheckedDirectories& checked) {
  // The object's files are checked relative to its open directory, once its
  // own path is known sound.
  const dist::CheckedDirectory directory =
      ZOQ_TRY(directories.objects ? directories.objects->open_below(name)
                                  : dist::CheckedDirectory::open(store.objects() / name, checked));
  StoredObject object;
  PackageObjectReport& report = object.report;
  report.object = name;
  report.digest = parsed.digest;
  // An artifact file makes a plugin object, anything else content.
  const auto artifact =
      ZOQ_TRY(dist::read_metadata_file_if_present(directory, dist::kPluginArtifactFile, dist::kPackageDocumentLimit));
  if (artifact) {
    object.description.plugin = ZOQ_TRY(dist::read_installed_plugin_object(directory, *artifact, parsed.digest));
    const dist::PluginManifest& manifest = object.description.plugin->manifest;
    report.kind = "plugin";
    report.id = manifest.id;
    report.name = manifest.display_name;
    report.version = manifest.version.text();
    report.bytes = ZOQ_TRY(dist::sum_package_sizes(object.description.plugin->artifact.inventory));
    // Nothing below needs the file list, which for large plugins is most of
    // what an object would otherwise hold until the end of the run.
    std::vector<dist::FileEntry>().swap(object.description.plugin->artifact.inventory);
  } else {
    const std::string bytes =
        ZOQ_TRY(dist::read_metadata_file(directory, dist::kContentPackageFile, dist::kPackageDocumentLimit));
    ZOQ_TRY(dist::verify_artifact_digest(bytes, parsed.digest));
    const dist::ContentPackage content = ZOQ_TRY(dist::parse_content_package(bytes));
    report.kind = content.type == dist::ContentKind::sample ? "sample" : "template";
    report.id = content.id;
    report.name = content.name;
    report.version = content.version.text();
    report.bytes = ZOQ_TRY(dist::sum_package_sizes(content.inventory));
  }
  // The record's copy is current when it is this one, whose directory is
  // open: whether the copy exists need not be asked again.
  const auto record =
      ZOQ_TRY(directories.inventory ? dist::read_installed_object_record(*directories.inventory, parsed.digest)
                                    : dist::store_find_installed_object(store, parsed.digest, checked));
  report.current = record && record->directory.unchecked_text() == parsed.uuid;
  object.description.directory = std::move(name);
  object.description.current = report.current;
  return object;
}

bool required_by_unlocked_project(const StoredObject& object, const ProjectPackageRetention& retention) {
  const dist::InstalledPluginObject& plugin = *object.description.plugin;
  for (const dist::ProjectPluginRequirements& requirements : retention.unlocked_requirements) {
    for (const dist::PluginDependency& dependency : requirements.plugins) {
      if (dependency.mode == dist::DependencyMode::required && dependency.plugin == plugin.manifest.id &&
          dist::version_range_contains(dependency.version, plugin.manifest.version)) {
        return true;
      }
    }
    for (const std::string& capability : requirements.required_capabilities)
      for (const dist::Capability& offered : plugin.manifest.capabilities)
        if (offered.id == capability) return true;
  }
  return false;
}

// Plugin objects by the package names and plugin ids their dependencies
// name: the only objects that can keep one another, so the dependency rule is
// asked of a few candidates instead of every pair. A non-current copy counts
// as a dependant too: a prepared environment may still name it, and
// collecting what it needs would break that environment.
struct Dependants {
  std::multimap<std::string, const StoredObject*, std::less<>> by_package;
  std::multimap<std::string, const StoredObject*, std::less<>> by_plugin;

  explicit Dependants(const std::vector<StoredObject*>& objects) {
    for (const StoredObject* object : objects) {
      if (!object->description.plugin) continue;
      for (const dist::PackageDependency& dependency : object->description.plugin->artifact.dependencies)
        by_package.emplace(dependency.package, object);
      for (const dist::PluginDependency& dependency : object->description.plugin->manifest.dependencies)
        by_plugin.emplace(dependency.plugin, object);
    }
  }

  bool keep(const StoredObject& object) const {
    const dist::PluginArtifact& artifact = object.description.plugin->artifact;
    for (const auto* index : {&by_package, &by_plugin}) {
      const std::string& key = index == &by_package ? artifact.package : artifact.plugin;
      for (auto [it, end] = index->equal_range(key); it != end; ++it)
        if (dist::installed_object_depends_on(it->second->description, object.description)) return true;
    }
    return false;
  }
};

std::expected<bool, DistributionError> exists_no_follow(const std::filesystem::path& path) {
  const auto found = ZOQ_TRY(metadata_no_follow(path));
  return found.has_value();
}

// Whether `name` exists below `directory` (relative to it when it is open).
std::expected<bool, DistributionError> exists_below(const std::optional<dist::CheckedDirectory>& opened,
                                                    const std::filesystem::path& directory, const std::string& name) {
  if (opened) return opened->contains(name);
  return exists_no_follow(directory / name);
}

std::expected<void, DistributionError> release_lease(std::optional<FileLease>& lease, const std::filesystem::path& path) {
  lease.reset();
  ZOQ_TRY(remove_file(path));
  return {};
}

std::expected<void, DistributionError> purge_trash(const dist::PackageStore& store, std::int64_t& limit,
                                                   std::vector<std::string>& removed) {
  const auto entries = ZOQ_TRY(list_directory(store.trash()));
  const std::size_t examined = std::min<std::size_t>(entries.size(), static_cast<std::size_t>(limit));
  for (std::size_t i = 0; i < examined; ++i) {
    const std::string& name = entries[i].name;
    if (!dist::parse_object_directory_name(name)) continue;
    const std::filesystem::path lease_path = dist::store_lease_path(store, name);
    auto lease = ZOQ_TRY(dist::try_take_object_lease(lease_path));
    if (!lease) continue;
    const std::filesystem::path entry = store.trash() / name;
    ZOQ_TRY(dist::check_local_path(entry, true));
    ZOQ_TRY(remove_tree(entry));
    ZOQ_TRY(release_lease(lease, lease_path));
    removed.push_back(name);
    --limit;
  }
  return {};
}

std::expected<void, DistributionError> collect_object(const dist::PackageStore& store, const PackageObjectReport& object,
                                                      std::optional<FileLease>& lease,
                                                      const std::filesystem::path& lease_path) {
  const std::string& name = object.object;
  const std::filesystem::path path = store.objects() / name;
  const std::filesystem::path trashed = store.trash() / name;
  ZOQ_TRY(dist::check_local_path(path, true));
  ZOQ_TRY(rename_without_replacing(path, trashed));
  reach_test_point(kObjectTrashedPoint);
  if (object.current) ZOQ_TRY(remove_file(dist::store_record_path(store, object.digest)));
  ZOQ_TRY(remove_tree(trashed));
  reach_test_point(kObjectDeletedPoint);
  ZOQ_TRY(release_lease(lease, lease_path));
  return {};
}

}  // namespace

std::string_view retention_reason_text(RetentionReason reason) {
  return kReasonTexts[static_cast<std::size_t>(reason)];
}

std::string package_store_report_to_json(const PackageStoreReport& report) {
  std::string out = "{\"objects\":[";
  for (std::size_t i = 0; i < report.objects.size(); ++i) {
    const PackageObjectReport& o = report.objects[i];
    if (i) out += ',';
    out += "{\"object\":" + dist::write_compact_json(o.object);
    out += ",\"name\":" + dist::write_compact_json(o.name);
    out += ",\"id\":" + dist::write_compact_json(o.id);
    out += ",\"version\":" + dist::write_compact_json(o.version);
    out += ",\"kind\":" + dist::write_compact_json(o.kind);
    out += std::string(",\"current\":") + (o.current ? "true" : "false");
    out += ",\"digest\":" + dist::write_compact_json(o.digest);
    out += ",\"bytes\":" + std::to_string(o.bytes);
    out += ",\"retained_by\":[";
    for (std::size_t r = 0; r < o.retained_by.size(); ++r) {
      if (r) out += ',';
      out += dist::write_compact_json(std::string(retention_reason_text(o.retained_by[r])));
    }
    out += "]}";
  }
  out += "],\"removed\":" + dist::write_compact_json(report.removed);
  out += ",\"reclaimable_bytes\":" + std::to_string(report.reclaimable_bytes);
  return out + "}";
}

std::expected<PackageStoreReport, DistributionError> inspect_package_store(const dist::PackageStore& store,
                                                                           std::optional<std::string_view> digest,
                                                                           bool apply, std::int64_t limit,
                                                                           const storage::Pool& pool,
                                                                           const std::filesystem::path& data_dir) {
  const LockFile maintenance = ZOQ_TRY(dist::open_store_maintenance_lock(store, true));
  if ((digest && !dist::is_package_digest(*digest)) || limit < 1 || limit > 256)
    return std::unexpected(DistributionError::invalid("expected a package digest and maintenance limit from 1 to 256"));
  if (apply) ZOQ_TRY(dist::store_remove_leftovers(store, maintenance));

  auto projects = storage::storage_list_projects(pool);
  if (!projects)
    return std::unexpected(DistributionError::invalid("cannot inspect project registry: " + projects.error().display()));
  const ProjectPackageRetention retention = ZOQ_TRY(inspect_registered_project_packages(data_dir, *projects));

  std::vector<std::pair<dist::ObjectDirectoryName, std::string>> names;
  {
    auto reader = ZOQ_TRY(DirectoryReader::open(store.objects()));
    std::size_t count = 0;
    while (auto entry = ZOQ_TRY(reader.next())) {
      if (++count > kPackageInspectionLimit)
        return std::unexpected(DistributionError::invalid("package store exceeds the maintenance inspection limit"));
      auto parsed = dist::parse_object_directory_name(entry->name);
      if (parsed) names.emplace_back(std::move(*parsed), std::move(entry->name));
    }
  }
  // The report is in name order; the objects stay where they are read and
  // are visited in that order through their indexes.
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a].second < names[b].second; });
  // Thousands of small metadata reads at once; the first failure in listing
  // order is the one reported, as when they ran in turn. The maintenance
  // lock keeps the store's directories in place, so each is examined once
  // for all the reads rather than once per file.
  dist::CheckedDirectories checked;
  const StoreDirectories directories(store, checked);
  SlotResults<StoredObject, DistributionError> read(names.size());
  const auto finished = run_blocking_for_each(names.size(), [&](std::size_t i) {
    read.set(i, read_stored_object(store, names[i].first, std::move(names[i].second), directories, checked));
  });
  // Only an exception escapes a read; it stays one.
  if (!finished) throw std::runtime_error(finished.error().display());
  for (std::size_t i = 0; i < names.size(); ++i)
    if (auto& error = read.error(i)) return std::unexpected(std::move(*error));
  std::vector<StoredObject*> objects;
  objects.reserve(names.size());
  for (const std::size_t i : order) objects.push_back(&*read.value(i));

  PackageStoreReport report;
  if (apply && !digest) ZOQ_TRY(purge_trash(store, limit, report.removed));

  const Dependants dependants(objects);
  // The pin and lease probes are two or three small file operations per
  // object: run at once, each lease released as soon as it is seen. An object
  // about to be collected takes its lease again below and holds it while it
  // goes, so collection still never races a host. Probe failures surface in
  // object order, as when they ran in turn. The lease files' directories are
  // examined once for all of them, as for the reads.
  struct Probe {
    bool pinned = false;
    std::optional<RetentionReason> lease_reason;
  };
  SlotResults<Probe, DistributionError> probes(objects.size());
  const auto probed = run_blocking_for_each(objects.size(), [&](std::size_t i) {
    const PackageObjectReport& entry = objects[i]->report;
    if (digest && entry.digest != *digest) return;
    probes.set(i, [&]() -> std::expected<Probe, DistributionError> {
      Probe probe;
      probe.pinned = ZOQ_TRY(exists_below(directories.pins, store.pins(), entry.digest));
      const auto lease =
          ZOQ_TRY(directories.leases
                      ? dist::try_take_object_lease(*directories.leases, entry.object)
                      : dist::try_take_object_lease(dist::store_lease_path(store, entry.object), checked));
      if (!lease) {
        const bool held = ZOQ_TRY(exists_below(directories.leases, store.leases(), entry.object));
        probe.lease_reason = held ? RetentionReason::active_host : RetentionReason::legacy_object;
      }
      return probe;
    }());
  });
  if (!probed) throw std::runtime_error(probed.error().display());
  report.objects.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    StoredObject& object = *objects[i];
    if (digest && object.report.digest != *digest) continue;
    if (auto& error = probes.error(i)) return std::unexpected(std::move(*error));
    const Probe probe = *probes.value(i);
    // Moved into the report at the end: no rule below reads another
    // object's report, only its description.
    PackageObjectReport& entry = object.report;
    std::vector<RetentionReason>& reasons = entry.retained_by;
    const bool plugin = object.description.plugin.has_value();
    if (entry.current && retention.locked_digests.contains(entry.digest)) reasons.push_back(RetentionReason::project_lock);
    if (retention.prepared_objects.contains(entry.object)) reasons.push_back(RetentionReason::prepared_environment);
    if (entry.current && plugin && required_by_unlocked_project(object, retention))
      reasons.push_back(RetentionReason::project_requirements);
    if (probe.pinned) reasons.push_back(RetentionReason::pin);
    if (entry.current && plugin && dependants.keep(object)) reasons.push_back(RetentionReason::package_dependency);

    std::optional<FileLease> lease;
    std::filesystem::path lease_path;
    if (probe.lease_reason) {
      reasons.push_back(*probe.lease_reason);
    } else if (reasons.empty() && apply && limit > 0) {
      lease_path = dist::store_lease_path(store, entry.object);
      lease = ZOQ_TRY(dist::try_take_object_lease(lease_path));
      if (!lease) {
        const bool held = ZOQ_TRY(exists_no_follow(lease_path));
        reasons.push_back(held ? RetentionReason::active_host : RetentionReason::legacy_object);
      }
    }

    if (reasons.empty()) {
      report.reclaimable_bytes = ZOQ_TRY(dist::add_package_size(report.reclaimable_bytes, entry.bytes));
      if (lease) {
        ZOQ_TRY(collect_object(store, entry, lease, lease_path));
        report.removed.push_back(entry.object);
        --limit;
      }
    }
    lease.reset();
    report.objects.push_back(std::move(entry));
  }

  if (digest && apply && report.removed.empty())
    return std::unexpected(
        DistributionError::invalid("package is missing or retained; inspect the removal plan for details"));
  return report;
}

}  // namespace zoq::core::project
