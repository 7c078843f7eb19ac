/*
 * Unpacks the selected components of a release into a fresh temporary directory and proves that
 * the result is the expected build. Planning, the budget, the disk space and the match between
 * cached archives and plan are all settled before that directory is created. From then on a
 * StageDirectory owns it, so a failed extraction or comparison removes the tree, while success
 * moves ownership to the caller.
 */
#include "zoq/distribution/install/staged_release.hpp"

#include <map>

#include "zoq/base/bounded_read.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/archive/archive_extraction.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::distribution {

namespace {

constexpr std::size_t kBuildManifestLimit = 1024 * 1024;

// Compares field by field, with the ABI left to abi_eq. A field added to BuildManifest must be
// added here too, or a difference in it goes unnoticed.
bool same_build(const BuildManifest& a, const BuildManifest& b) {
  return a.schema_version == b.schema_version && a.kind == b.kind && a.product == b.product &&
         a.build_id == b.build_id && a.version == b.version && a.revision == b.revision && a.dirty == b.dirty &&
         a.platform == b.platform && a.architecture == b.architecture && a.configuration == b.configuration &&
         a.compiler == b.compiler && abi_eq(a.abi, b.abi) && a.features == b.features &&
         a.entry_points == b.entry_points;
}

}  // namespace

// An empty path means there is nothing to remove. The result of the removal is discarded because a
// destructor has no way to return it.
StageDirectory::~StageDirectory() {
  if (!path_.empty()) (void)remove_tree(path_);
}

std::expected<StagedRelease, DistributionError> stage_release(const repository::VerifiedRelease& release,
                                                              std::span<const std::string> selection,
                                                              std::span<const VerifiedArchive> archives,
                                                              const std::filesystem::path& staging_parent,
                                                              std::uint64_t budget, const FreeSpaceQuery& free_space) {
  const ReleaseManifest& manifest = release.manifest;
  DistributionPlan plan = ZOQ_TRY(plan_release_installation(release.manifest, selection));
  ZOQ_TRY(ensure_metadata(plan.installed_bytes <= budget, "installation exceeds configured staging budget"));
  const auto parent = ZOQ_TRY(canonicalize(staging_parent));
  constexpr std::string_view kNoRoom = "invalid staging parent or insufficient disk space";
  const auto parent_status = ZOQ_TRY(metadata_no_follow(parent));
  ZOQ_TRY(ensure_metadata(parent_status && parent_status->type == FileType::Directory, kNoRoom));
  // A caller's query replaces the real one when it is set. The answer is a snapshot and reserves
  // nothing, so extraction can still run out of space.
  const std::uint64_t free = ZOQ_TRY(free_space ? free_space(parent) : free_bytes_for_user(parent));
  ZOQ_TRY(ensure_metadata(free >= plan.installed_bytes, kNoRoom));

  // Keys and pointers refer into the archives span, which must stay unchanged while the map is in
  // use.
  std::map<std::string_view, const VerifiedArchive*> cached;
  for (const auto& archive : archives) {
    // emplace keeps the first entry and reports false for a repeated path, which turns a duplicate
    // into an error.
    ZOQ_TRY(ensure_metadata(cached.emplace(archive.target.path, &archive).second, "duplicate cached archive target"));
  }
  // With equal sizes and each planned target found below, no surplus archive can remain as long as
  // the planned paths are distinct.
  ZOQ_TRY(ensure_metadata(cached.size() == plan.archives.size(), "cached archive set does not match installation plan"));
  for (const auto& target : plan.archives) {
    const auto found = cached.find(target.path);
    // The whole target is compared, so the right path with a different identity is refused.
    ZOQ_TRY(ensure_metadata(found != cached.end() && found->second->target == target,
                            "cached archive identity does not match installation plan"));
  }

  auto stage_path = ZOQ_TRY(create_temporary_directory(parent, kStagePrefix));
  // The path is handed over at once, so each early return below also cleans up.
  StageDirectory stage(std::move(stage_path));
  for (const auto& id : plan.components) {
    const Component* component = nullptr;
    for (const auto& c : manifest.components) {
      if (c.id == id) {
        component = &c;
        break;
      }
    }
    ZOQ_TRY(ensure_metadata(component != nullptr, "component missing from release"));
    const auto found = cached.find(component->archive.target.path);
    ZOQ_TRY(ensure_metadata(found != cached.end(), "missing cached archive"));
    ZOQ_TRY(extract_archive_into_stage(component->archive.target, component->files, found->second->path,
                                       stage.path()));
    reach_test_point(kComponentExtractedPoint, id);
  }

  const auto staged_manifest = stage.path() / manifest.binary_directory / "zoqBuildManifest.json";
  // Reads at most 1048577 bytes, one above the limit, so an oversized file is not cut down to a
  // length that looks allowed.
  const std::string text = ZOQ_TRY(read_file_prefix(staged_manifest, kBuildManifestLimit + 1));
  const BuildManifest staged = ZOQ_TRY(read_build_manifest(text));
  ZOQ_TRY(ensure_metadata(same_build(staged, manifest.build), "staged build manifest does not match release"));
  return StagedRelease{std::move(plan), std::move(stage)};
}

}  // namespace zoq::distribution
