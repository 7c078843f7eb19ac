/*
 * Stages a package by creating the directory and then replacing the file of that version in one
 * step; a failure in either returns its own text.
 */
#include "updater/update_installer.hpp"

#include "updater/update_state.hpp"
#include "zoq/base/atomic_file.hpp"
#include "zoq/base/directories.hpp"

namespace zoq::desktop {

std::filesystem::path StagedPackageInstaller::package_path(const std::string& version) const {
  return directory_ / ("zoq-launcher-" + version + ".package");
}

std::expected<void, std::string> StagedPackageInstaller::install(const PendingUpdate& update,
                                                                 const std::string& package) {
  if (auto made = create_private_directories(directory_); !made) return std::unexpected(made.error().display());
  // Staging a version again overwrites its earlier file, while files of other versions stay.
  if (auto written = atomic_replace_file(package_path(update.version), package, 0700); !written)
    return std::unexpected(written.error().display());
  return {};
}

}  // namespace zoq::desktop
