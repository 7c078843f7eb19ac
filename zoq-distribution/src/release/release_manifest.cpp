/*
 * Decides whether a release manifest is acceptable and wraps an accepted one in a type that lets
 * later code skip the rules. Validation first enters the components into an ID index and their
 * files into one inventory, then asks those two structures the questions that span components:
 * directory clashes, ownership of the build manifest and entry points, dependency closures and
 * profiles. Both structures borrow from the manifest, which must stay unchanged while they are in
 * use. The first failure is returned, except that a case collision between directories outranks an
 * error met while entering files.
 */
#include "zoq/distribution/release/release_manifest.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/ascii_fold.hpp"
#include "zoq/distribution/release/component_closure.hpp"

#include "file_inventory.hpp"

namespace zoq::distribution {
namespace {

using Status = std::expected<void, DistributionError>;

Status invalid(std::string message) { return std::unexpected(DistributionError::invalid(message)); }

// The count and repeats are judged over the whole list first; the single IDs follow in the order
// in which validate_distinct_items returns them.
Status validate_identifiers_sorted(std::span<const std::string> items, std::size_t maximum) {
  auto sorted = validate_distinct_items(items, maximum);
  if (!sorted) return std::unexpected(std::move(sorted).error());
  for (const auto& item : *sorted) ZOQ_TRY(validate_identifier(item));
  return {};
}

// Only the first path segment counts, compared without regard to ASCII case. ".ZOQ-launcher/x" is
// reserved, while "bin/.zoq-launcher" is not. A path without a slash is its own first segment,
// since substr with npos takes the whole text.
bool is_installer_owned(std::string_view path) {
  const auto first = path.substr(0, path.find('/'));
  return ascii_equal_folded(first, ".zoq-launcher") || ascii_equal_folded(first, "zoqinstallation.json");
}

// Every component in list order, each file through its own rules and into
// the inventory; the directory rules over the inventory are the caller's.
Status enter_components(const std::vector<Component>& components, ComponentIndex& index, FileInventory& inventory) {
  std::unordered_set<std::string> archive_paths;
  for (std::uint32_t position = 0; position < components.size(); ++position) {
    const auto& component = components[position];
    ZOQ_TRY(validate_identifier(component.id));
    // The index stores the component's address, so the component vector must not be resized or
    // moved from while the index is used.
    if (!index.emplace(component.id, &component).second) return invalid("duplicate component ID");
    ZOQ_TRY(validate_target(component.archive.target));
    if (!archive_paths.insert(ascii_lower(component.archive.target.path)).second) {
      return invalid("duplicate archive target");
    }
    ZOQ_TRY(validate_identifiers_sorted(component.dependencies, max_component_list));
    ZOQ_TRY(ensure_metadata(!component.files.empty() && component.files.size() <= max_component_files,
                            "invalid file inventory size"));
    // The inventory's table is far larger than the caches: each file's hash
    // is taken a few files ahead so that its slot is at hand when entered,
    // and the path of the file after that is requested for the hash.
    const auto& files = component.files;
    constexpr std::size_t ahead = 8;
    // A ring of hashes for the current file and those just ahead, indexed by file number modulo 8.
    // Files 0 to 7 fill it before the loop; file 8 then reuses the place of file 0.
    std::array<std::uint64_t, ahead> hashes{};
    const auto announce = [&](std::size_t k) {
      if (k + ahead < files.size()) __builtin_prefetch(files[k + ahead].path.data());
      hashes[k % ahead] = FileInventory::hash_of(files[k].path);
      inventory.prefetch(hashes[k % ahead]);
    };
    for (std::size_t k = 0; k < std::min(ahead, files.size()); ++k) announce(k);
    for (std::size_t k = 0; k < files.size(); ++k) {
      const auto& file = files[k];
      // The hash must be read before the next announce: files k and k + 8 share a place in the
      // ring, so announcing first would enter this file under the wrong hash.
      const std::uint64_t hash = hashes[k % ahead];
      if (k + ahead < files.size()) announce(k + ahead);
      ZOQ_TRY(validate_relative_path(file.path));
      // Modes are plain decimal numbers here: 420 is octal 0644 and 493 is octal 0755. No other
      // mode is accepted.
      ZOQ_TRY(ensure_metadata(file.size <= max_metadata_size && is_lower_hex_of_length(file.sha256, 64) &&
                                  (file.mode == 420 || file.mode == 493),
                              "invalid file inventory record"));
      if (is_installer_owned(file.path)) return invalid("installer-owned path in package");
      // The inventory spans all components, so this refuses a path repeated within one component
      // as well as one shared by two, even when the spellings differ in case.
      if (!inventory.insert(file, position, hash)) return invalid("overlapping file ownership: " + file.path);
    }
  }
  return {};
}

// Needs the complete index, because a profile may name any component. `profile_ids` is carried
// from one call to the next to find repeated IDs, and its views borrow from the profiles.
Status validate_profile(const InstallationProfile& profile, const ComponentIndex& index,
                        std::unordered_set<std::string_view>& profile_ids) {
  ZOQ_TRY(validate_identifier(profile.id));
  ZOQ_TRY(validate_descriptive_string(profile.name, 160));
  if (!profile_ids.insert(profile.id).second) return invalid("duplicate installation profile ID");
  auto distinct = validate_distinct_items(profile.components, max_component_list);
  if (!distinct) return std::unexpected(std::move(distinct).error());
  // The closure is resolved only for its error; its list of components is dropped.
  ZOQ_TRY(resolve_component_closure(index, profile.components));
  if (profile.plugins.size() > max_profile_packages || profile.content.size() > max_profile_packages) {
    return invalid("too many profile packages");
  }
  std::unordered_set<std::string_view> plugins;
  for (const auto& plugin : profile.plugins) {
    if (!plugins.insert(plugin.id).second) return invalid("duplicate plugin in installation profile");
  }
  // Kind and ID together form the key, so one ID may appear under two different content kinds.
  std::set<std::pair<ContentKind, std::string_view>> content;
  for (const auto& entry : profile.content) {
    if (!content.emplace(entry.type, entry.id).second) return invalid("duplicate content in installation profile");
  }
  return {};
}

}  // namespace

std::expected<ValidatedReleaseManifest, DistributionError> read_release_manifest(std::string_view text) {
  auto manifest = read_bounded_record<ReleaseManifest>(text, release_manifest_size_limit);
  if (!manifest) return std::unexpected(std::move(manifest).error());
  return validated_release_manifest(std::move(*manifest));
}

// Takes the manifest by value so that it can be moved into the wrapper, which is built only after
// the rules have passed. On failure the caller gets the error alone.
std::expected<ValidatedReleaseManifest, DistributionError> validated_release_manifest(ReleaseManifest manifest) {
  ZOQ_TRY(validate_release_manifest(manifest));
  return ValidatedReleaseManifest(std::move(manifest));
}

std::expected<void, DistributionError> validate_release_manifest(const ReleaseManifest& manifest) {
  ZOQ_TRY(ensure_metadata(manifest.schema_version == 1, "unsupported release schema"));
  ZOQ_TRY(validate_identifier(manifest.release_id));
  ZOQ_TRY(validate_build_manifest(manifest.build));
  ZOQ_TRY(validate_relative_path(manifest.binary_directory));
  ZOQ_TRY(validate_descriptive_string(manifest.requirements.os_baseline, 128));
  {
    auto dependencies = validate_distinct_items(manifest.requirements.system_dependencies, 128);
    if (!dependencies) return std::unexpected(std::move(dependencies).error());
    for (const auto& item : *dependencies) ZOQ_TRY(validate_descriptive_string(item, 256));
  }
  const auto& components = manifest.components;
  ZOQ_TRY(ensure_metadata(!components.empty() && components.size() <= max_release_components,
                          "invalid component count"));
  ZOQ_TRY(validate_identifiers_sorted(manifest.default_components, max_component_list));

  // Counted before any component is checked so that the inventory is told the full number of files
  // when it is built.
  std::size_t file_count = 0;
  for (const auto& component : components) file_count += component.files.size();
  ComponentIndex index;
  index.reserve(components.size());
  FileInventory inventory(file_count);
  // The directory rule belongs to each file's turn, but its message names no
  // file: a collision among the files entered before a failure outranks it.
  Status entered = enter_components(components, index, inventory);
  const auto directories = inventory.examine_directories();
  if (directories.case_colliding) return invalid("case-colliding directory names");
  if (!entered) return std::unexpected(std::move(entered).error());
  // This conflict is reported last: if entering the files failed, that error has already been
  // returned.
  if (directories.file_directory_conflict) return invalid("file/directory path conflict");

  {
    const auto build_manifest_path = manifest.binary_directory + "/zoqBuildManifest.json";
    const auto* owner = inventory.find(build_manifest_path);
    // The lookup ignores ASCII case, so the stored path is compared again for its exact spelling.
    // The null test has to come first, as the later tests read through `owner`.
    if (owner == nullptr || components[owner->component].id != "runtime" || owner->file->path != build_manifest_path) {
      return invalid("runtime must own build manifest");
    }
  }
  for (const auto& [name, entry] : manifest.build.entry_points) {
    const auto joined = manifest.binary_directory + "/" + entry.path;
    // The directory has passed the path rules by itself, but the joined text is a new path and
    // must pass them too.
    ZOQ_TRY(validate_relative_path(joined));
    const auto* owner = inventory.find(joined);
    // An entry point must be in the component that claims it, spelled exactly as joined, and carry
    // mode 493 (octal 0755).
    if (owner == nullptr || components[owner->component].id != entry.component || owner->file->path != joined ||
        owner->file->mode != 493) {
      return invalid("entry point is missing from its owning component");
    }
  }

  {
    // Resolving every component at once brings out dependency errors even in components that no
    // profile or default selects. Sorting makes the starting order independent of the order in the
    // manifest.
    std::vector<std::string> all_ids;
    all_ids.reserve(components.size());
    for (const auto& component : components) all_ids.push_back(component.id);
    std::sort(all_ids.begin(), all_ids.end());
    auto closure = resolve_component_closure(index, all_ids);
    if (!closure) return std::unexpected(std::move(closure).error());
    std::uint64_t archive_total = 0;
    std::uint64_t installed_total = 0;
    for (const Component* component : *closure) {
      // The totals are not kept; what matters is that add_package_size accepts the sums for the
      // release as a whole.
      archive_total = ZOQ_TRY(add_package_size(archive_total, component->archive.target.size));
      for (const auto& file : component->files) installed_total = ZOQ_TRY(add_package_size(installed_total, file.size));
    }
  }

  ZOQ_TRY(ensure_metadata(manifest.profiles.size() <= max_installation_profiles, "too many installation profiles"));
  std::unordered_set<std::string_view> profile_ids;
  for (const auto& profile : manifest.profiles) ZOQ_TRY(validate_profile(profile, index, profile_ids));
  // The default IDs were checked for form earlier; resolving them had to wait until the index was
  // filled.
  ZOQ_TRY(resolve_component_closure(index, manifest.default_components));
  return {};
}

std::string serialize_release_manifest(const ReleaseManifest& manifest) { return write_compact_json(manifest); }
std::string serialize_installation_profile(const InstallationProfile& profile) { return write_compact_json(profile); }

}  // namespace zoq::distribution
