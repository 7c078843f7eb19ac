/*
 * Turns verified archives into a finished installation directory and describes the result as JSON.
 * The install first refuses a nil id or a foreign host, then has stage_release unpack into a
 * temporary directory under the same parent, checks that tree, adds a copy of the release and a
 * receipt, flushes, and renames the tree to its final name. Until that rename succeeds the
 * StagedRelease owns the tree, so an early return removes it and nothing appears at the
 * destination.
 */
#include "zoq/distribution/install/installed_release.hpp"

#include "zoq/base/bounded_read.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_system_sync.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/base/white_space.hpp"
#include "zoq/distribution/metadata/json_writer.hpp"

namespace zoq::distribution {

namespace {

namespace fs = std::filesystem;

// The build-time host; an engine build for another one cannot run here.
constexpr Platform kHostPlatform = Platform::linux_;
#if defined(__aarch64__)
constexpr Architecture kHostArchitecture = Architecture::aarch64;
#else
constexpr Architecture kHostArchitecture = Architecture::x86_64;
#endif

// One MiB, the bound given to the reader, since version.txt is loaded into memory whole.
constexpr std::size_t kVersionFileLimit = 1024 * 1024;

// Surrounding white space is dropped so that the caller can compare exactly: "1.2.0" followed by a
// newline reads as "1.2.0". The UTF-8 check comes first, so the trim works on well-formed text
// only.
std::expected<std::string, DistributionError> read_version_text(const fs::path& path) {
  std::string text = ZOQ_TRY(read_whole_file(path, kVersionFileLimit));
  if (!is_valid_utf8(text)) {
    return std::unexpected(DistributionError(IoError::custom(IoErrorKind::Other, "stream did not contain valid UTF-8")));
  }
  return std::string(trim_unicode_white_space(text));
}

// Probe, then a rename that refuses to replace: a directory made between the
// two is never replaced either.
std::expected<void, DistributionError> move_stage_into_place(const fs::path& stage, const fs::path& destination,
                                                             const InstallOptions& options) {
  const auto existing = ZOQ_TRY(metadata_no_follow(destination));
  if (existing) {
    return std::unexpected(DistributionError::invalid("installation destination already exists"));
  }
  // The hook is optional and runs between the probe and the rename, the one moment when a
  // destination created by someone else gets past the probe.
  if (options.before_rename) options.before_rename(destination);
  // Once renamed, the tree is published: nothing after the rename may turn
  // the install into a failure.
  auto renamed = rename_into_place_without_replacing(stage, destination);
  if (!renamed) {
    // Losing that race gives the same error as the probe, so callers see one message for both.
    // Other rename failures keep their own I/O error.
    if (renamed.error().os_code() == EEXIST) {
      return std::unexpected(DistributionError::invalid("installation destination already exists"));
    }
    return std::unexpected(DistributionError(renamed.error()));
  }
  return {};
}

}  // namespace

// One matching row is enough. The plan must include the entry point's component, the manifest path
// must be exactly stem plus suffix, and the file must exist: with suffix ".exe" the editor row
// accepts "zoqEditor.exe" but not "bin/zoqEditor.exe".
bool has_entry_point_executable(const ReleaseManifest& release, const DistributionPlan& plan, std::string_view suffix,
                                const fs::path& binary_dir) {
  static constexpr std::pair<std::string_view, std::string_view> kRows[] = {{"editor", "zoqEditor"},
                                                                            {"player", "zoqPlayer"}};
  for (const auto& [name, stem] : kRows) {
    const auto found = release.build.entry_points.find(std::string(name));
    // A release may lack either entry point, so an absent one moves on to the next row instead of
    // failing.
    if (found == release.build.entry_points.end()) continue;
    const EntryPoint& entry = found->second;
    const bool planned =
        std::find(plan.components.begin(), plan.components.end(), entry.component) != plan.components.end();
    // The file system is asked last, only after plan and name agree.
    if (planned && entry.path == std::string(stem) + std::string(suffix) &&
        is_regular_file_at(binary_dir / entry.path, LinkRule::Follow)) {
      return true;
    }
  }
  return false;
}

// The sync comes before the close because it needs the open descriptor, and the close is checked
// as well. A failure midway does not delete the partial file here; during an install it lies
// inside the stage and goes away with it.
std::expected<void, DistributionError> write_file_synced(const fs::path& path, std::string_view bytes) {
  FileDescriptor file = ZOQ_TRY(create_new_file(path, 0644));
  ZOQ_TRY(file.write_all(bytes));
  ZOQ_TRY(file.sync());
  ZOQ_TRY(file.close());
  return {};
}

std::expected<InstalledRelease, DistributionError> install_staged_release(
    const repository::VerifiedRelease& release, std::span<const std::string> selection,
    std::span<const VerifiedArchive> archives, const fs::path& parent, std::uint64_t budget,
    const Uuid& installation_id, const InstallOptions& options) {
  const ReleaseManifest& manifest = release.manifest;
  // These two checks precede any change on disk, so a refused id or platform does not even create
  // the parent directory.
  ZOQ_TRY(ensure_metadata(!installation_id.is_nil(), "installation UUID must be nonzero"));
  ZOQ_TRY(ensure_metadata(manifest.build.platform == kHostPlatform && manifest.build.architecture == kHostArchitecture,
                          "release platform or architecture does not match this host"));
  ZOQ_TRY(create_private_directories(parent));
  // Stage and destination are both built from this resolved path. They are therefore siblings, and
  // the final rename stays within one directory.
  const fs::path canonical = ZOQ_TRY(canonicalize(parent));
  const auto parent_status = ZOQ_TRY(metadata_no_follow(canonical));
  ZOQ_TRY(ensure_metadata(parent_status && parent_status->type == FileType::Directory,
                          "managed installation parent is not a directory"));

  StagedRelease staged = ZOQ_TRY(stage_release(release, selection, archives, canonical, budget, options.free_space));
  const fs::path& stage = staged.stage.path();
  const auto base = ZOQ_TRY(metadata_no_follow(stage / "Data/Base"));
  ZOQ_TRY(ensure_metadata(base && base->type == FileType::Directory, "staged runtime is missing Data/Base"));
  // The version text came out of the archives, so it is held against the manifest before the tree
  // can be published.
  const auto staged_version = ZOQ_TRY(read_version_text(stage / "version.txt"));
  ZOQ_TRY(ensure_metadata(staged_version == manifest.build.version, "staged version.txt does not match release"));
  ZOQ_TRY(ensure_metadata(has_entry_point_executable(manifest, staged.plan, ".exe", stage / manifest.binary_directory),
                          "managed installation requires a supported Editor or Player entry point"));

  InstallationManifest receipt;
  receipt.schema_version = 1;
  receipt.installation_id = format_uuid(installation_id);
  receipt.release_id = manifest.release_id;
  receipt.release_manifest = release.target;
  receipt.build = manifest.build;
  receipt.binary_directory = manifest.binary_directory;
  receipt.components = staged.plan.components;
  receipt.provenance = Provenance::trusted_tuf;
  receipt.ownership = Ownership::managed;
  // The receipt is checked against the release, then serialized and parsed back. Only the success
  // of that parse matters, its value is dropped: a receipt the reader would refuse stops the
  // install here, while the stage can still be thrown away.
  ZOQ_TRY(check_installation_matches_release(receipt, release.manifest, release.target));
  std::string receipt_bytes;
  serialize_installation_manifest_pretty(receipt, receipt_bytes);
  ZOQ_TRY(read_installation_manifest(receipt_bytes));

  ZOQ_TRY(create_directory(stage / kLauncherDirectoryName, 0700));
  // The release is stored as the bytes received, not serialized again from the parsed manifest, so
  // the copy stays identical byte for byte.
  ZOQ_TRY(write_file_synced(stage / kReleaseCopyPath, release.bytes));
  ZOQ_TRY(write_file_synced(stage / kReceiptFileName, receipt_bytes));
  // Every file and directory of the stage on disk before the rename: one
  // flush of the file system instead of one per directory.
  ZOQ_TRY(sync_file_system(stage));

  // The directory name is the formatted UUID, so installing twice under one id ends in the
  // "already exists" error.
  const fs::path destination = canonical / receipt.installation_id;
  ZOQ_TRY(move_stage_into_place(stage, destination, options));
  // Ownership is given up only after the rename. Doing it earlier would leave the stage behind
  // when the rename fails.
  staged.stage.release();
  return InstalledRelease{destination, destination / manifest.binary_directory, std::move(receipt)};
}

// Paths go through a conversion that can fail, in which case the error is returned and the partial
// text dropped. The form is {"root":"...","binary_dir":"...","manifest":{...}} without added white
// space.
std::expected<std::string, JsonError> serialize_installed_release(const InstalledRelease& installed) {
  std::string out = "{\"root\":";
  const std::string root = ZOQ_TRY(path_json_text(installed.root));
  append_json_string(out, root);
  out += ",\"binary_dir\":";
  const std::string binary_dir = ZOQ_TRY(path_json_text(installed.binary_dir));
  append_json_string(out, binary_dir);
  out += ",\"manifest\":";
  serialize_installation_manifest(installed.manifest, out);
  out += '}';
  return out;
}

}  // namespace zoq::distribution
