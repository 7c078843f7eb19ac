// Reaching the trusted repository from the application: the openers by
// repository source (for commands) and by queued download request (for the
// download worker), the saved repository choice in the settings row, and
// `require_trusted_repository`, through which every operation on the saved
// repository starts. Nothing is cached: each call reads the row again, reads
// the root file again and runs a fresh verified load.
//
// Threading: all calls block (database, files, network); callers run them on
// the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/distribution/repository/saved_repository.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core {

using distribution::repository::HttpsClientOptions;
using distribution::repository::RepositorySource;
using distribution::repository::SavedRepository;
using distribution::repository::TrustedRepository;

// `distribution-trust` under the data directory.
std::filesystem::path trust_base_directory(const ApplicationPaths& paths);
// The official host and production anchor this build was given.
distribution::repository::OfficialOrigin build_official_origin();

// `client` is the HTTP client's settings: the application passes the
// defaults, tests their loopback CA.
std::expected<TrustedRepository, ProjectError> open_trusted_repository(const ApplicationPaths& paths,
                                                                       const RepositorySource& source,
                                                                       const std::filesystem::path& trusted_root,
                                                                       const HttpsClientOptions& client = {});

// The same sequences from a queued download: `repository` is the URL when
// `https` is set, else the mirror directory.
std::expected<TrustedRepository, DownloadJobError> open_trusted_repository_for_job(
    const ApplicationPaths& paths, const std::string& repository, bool https, const std::string& trusted_root,
    const HttpsClientOptions& client = {});

// The saved choice, or nullopt when none is saved.
std::expected<std::optional<SavedRepository>, ProjectError> load_repository_preferences(const ApplicationState& state);

// The saved repository opened, with its saved channel; refused when nothing is
// saved or when the root file no longer has the saved identity.
std::expected<std::pair<TrustedRepository, distribution::Channel>, ProjectError> require_trusted_repository(
    const ApplicationState& state, const HttpsClientOptions& client = {});

}  // namespace zoq::core
