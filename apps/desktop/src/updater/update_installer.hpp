// The hand-off of a verified launcher package. Only ever given a package
// whose signature over its version and digest has been checked.
//
// StagedPackageInstaller, the shell's: writes the package atomically as
// "zoq-launcher-<version>.package" (mode 0700) into its directory, where the
// system's package tooling or the user installs it on the next start.
//
// Threading: `install` blocks; it runs on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zoq::desktop {

struct PendingUpdate;

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // The installer's own text on failure (never shown to the page).
  virtual std::expected<void, std::string> install(const PendingUpdate& update, const std::string& package) = 0;
};

class StagedPackageInstaller final : public UpdateInstaller {
 public:
  explicit StagedPackageInstaller(std::filesystem::path directory) : directory_(std::move(directory)) {}
  std::expected<void, std::string> install(const PendingUpdate& update, const std::string& package) override;
  std::filesystem::path package_path(const std::string& version) const;

 private:
  std::filesystem::path directory_;
};

}  // namespace zoq::desktop
