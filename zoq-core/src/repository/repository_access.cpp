/*
 * Opens a trusted distribution repository, over HTTPS or from a local path, and reads the saved
 * repository choice from the settings table. Both public open functions go through one helper and
 * differ in how they receive the location and in the error type that wraps a failure. The function
 * that requires a repository chains these steps: it loads the saved choice, opens what it names,
 * and compares identities before it hands the repository out with its channel.
 */
#include "zoq/core/repository/repository_access.hpp"

#include "zoq/storage/connection.hpp"

namespace zoq::core {
namespace {

namespace repository = distribution::repository;

// The client options reach only the HTTPS branch, so they have no effect on a local repository.
// Both branches share the same trust base directory.
std::expected<TrustedRepository, DistributionError> open_by_kind(const ApplicationPaths& paths, bool https,
                                                                 const std::string& location,
                                                                 const std::filesystem::path& trusted_root,
                                                                 const HttpsClientOptions& client) {
  const auto base = trust_base_directory(paths);
  if (https)
    return repository::open_trusted_https_repository(location, trusted_root, base, build_official_origin(), client);
  return repository::open_trusted_local_repository(location, trusted_root, base);
}

}  // namespace

std::filesystem::path trust_base_directory(const ApplicationPaths& paths) { return paths.data / "distribution-trust"; }

// Host and anchor are macros, so they are fixed when the code is compiled and no saved setting can
// change them.
repository::OfficialOrigin build_official_origin() {
  repository::OfficialOrigin origin{ZOQ_OFFICIAL_DISTRIBUTION_HOST, std::nullopt};
  if (std::string_view(ZOQ_PRODUCTION_TRUST_ANCHOR) != "") origin.anchor = ZOQ_PRODUCTION_TRUST_ANCHOR;
  return origin;
}

std::expected<TrustedRepository, ProjectError> open_trusted_repository(const ApplicationPaths& paths,
                                                                       const RepositorySource& source,
                                                                       const std::filesystem::path& trusted_root,
                                                                       const HttpsClientOptions& client) {
  auto opened = open_by_kind(paths, source.kind == RepositorySource::Kind::Https, source.location, trusted_root, client);
  if (!opened) return std::unexpected(ProjectError(std::move(opened.error())));
  return std::move(*opened);
}

std::expected<TrustedRepository, DownloadJobError> open_trusted_repository_for_job(const ApplicationPaths& paths,
                                                                                   const std::string& repository,
                                                                                   bool https,
                                                                                   const std::string& trusted_root,
                                                                                   const HttpsClientOptions& client) {
  auto opened = open_by_kind(paths, https, repository, trusted_root, client);
  if (!opened) return std::unexpected(DownloadJobError(std::move(opened.error())));
  return std::move(*opened);
}

// The result has two levels: the outer one reports a failed query or unreadable JSON, the inner
// one tells whether a repository was saved. Callers must check both before use.
std::expected<std::optional<SavedRepository>, ProjectError> load_repository_preferences(const ApplicationState& state) {
  auto text = state.pool.call([](storage::Connection& connection) -> std::expected<std::optional<std::string>, StorageError> {
    auto statement = connection.prepare("SELECT distribution_preferences FROM settings WHERE id = 1");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetch_scalar<std::optional<std::string>>();
  });
  if (!text) return std::unexpected(ProjectError(std::move(text.error())));
  // A NULL column means that nothing was saved yet. That is a success without a value, so it
  // returns before the JSON parser runs.
  if (!*text) return std::optional<SavedRepository>();
  auto saved = repository::repository_preferences_from_json(**text);
  // The parser's error is wrapped twice, because ProjectError takes it as a DistributionError.
  if (!saved) return std::unexpected(ProjectError(DistributionError(std::move(saved.error()))));
  return std::optional<SavedRepository>(std::move(*saved));
}

std::expected<std::pair<TrustedRepository, distribution::Channel>, ProjectError> require_trusted_repository(
    const ApplicationState& state, const HttpsClientOptions& client) {
  auto saved = load_repository_preferences(state);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Here a missing choice does become an error, since this caller cannot go on without a
  // repository.
  if (!*saved) return std::unexpected(ProjectError::invalid("Configure a trusted distribution repository in Settings."));
  auto opened = open_trusted_repository(state.paths, (*saved)->source, (*saved)->trusted_root, client);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // Opening can succeed with a root file that differs from the one present when the choice was
  // saved, so the identity is compared as well. On a mismatch the repository is moved into an
  // inner scope and destroyed there; left in opened, it would live until after the return value is
  // built.
  if (opened->identity() != (*saved)->root_identity) {
    { auto release = std::move(*opened); }  // provider.lock closes before the answer
    return std::unexpected(ProjectError::invalid(
        "The provisioned trust root changed. Review the publisher and save the repository again."));
  }
  return std::pair<TrustedRepository, distribution::Channel>(std::move(*opened), (*saved)->channel);
}

}  // namespace zoq::core
