// Publishing a managed installation: a verified release staged beside the
// managed installations, checked to be a runnable engine for this host
// (Data/Base, version.txt, an Editor or Player executable), given its receipt
// zoqInstallation.json and the signed release document as
// .zoq-launcher/release.json, both flushed, and only then renamed to the
// installation id's name by a rename that never replaces anything there.
//
// The rename is the one step that makes the installation appear: every
// failure before it removes the stage and leaves nothing under the final
// name. The database is not touched; the caller records the installation.
//
// Blocking; run on the blocking pool. The caller holds the installation
// transaction lock and its VerifiedArchive values for the whole call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/install/staged_release.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/distribution/repository/verified_release.hpp"

namespace zoq::distribution {

inline constexpr std::string_view kReceiptFileName = "zoqInstallation.json";
inline constexpr std::string_view kLauncherDirectoryName = ".zoq-launcher";
inline constexpr std::string_view kReleaseCopyPath = ".zoq-launcher/release.json";

struct InstalledRelease {
  std::filesystem::path root;
  std::filesystem::path binary_dir;  // root joined with the receipt's binary_directory
  InstallationManifest manifest;     // the receipt
};

struct InstallOptions {
  FreeSpaceQuery free_space;
  // Runs between the destination probe and the rename (tests plant a
  // directory there to prove it is never replaced).
  std::function<void(const std::filesystem::path&)> before_rename;
};

// Errors, in the order checked: "installation UUID must be nonzero"; "release
// platform or architecture does not match this host"; Io creating or
// canonicalising the parent; "managed installation parent is not a
// directory"; staging's; "staged runtime is missing Data/Base"; Io reading
// version.txt; "staged version.txt does not match release"; "managed
// installation requires a supported Editor or Player entry point"; the
// receipt's checks; Io writing the metadata files; "installation destination
// already exists"; Io of the probe or the rename.
std::expected<InstalledRelease, DistributionError> install_staged_release(
    const repository::VerifiedRelease& release, std::span<const std::string> selection,
    std::span<const VerifiedArchive> archives, const std::filesystem::path& parent, std::uint64_t budget,
    const Uuid& installation_id, const InstallOptions& options = {});

// Whether the build names an "editor" (tried first) or "player" entry point
// of a planned component whose path is exactly "zoqEditor.exe" or
// "zoqPlayer.exe" and a regular file (links followed) in `binary_dir`.
bool has_entry_point_executable(const ReleaseManifest& release, const DistributionPlan& plan,
                                std::string_view suffix, const std::filesystem::path& binary_dir);

// Creates `path` exclusively, writes every byte and flushes it; Io on any failure.
std::expected<void, DistributionError> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// {"root":..,"binary_dir":..,"manifest":{compact receipt}}; a path that is
// not UTF-8 fails with "path contains invalid UTF-8 characters".
std::expected<std::string, JsonError> serialize_installed_release(const InstalledRelease& installed);

}  // namespace zoq::distribution
