// Opening a repository against its provisioned trust root: read the root,
// claim the root's trusted state (provider.lock held from here on), build the
// transport and let the TUF client load and verify the top-level metadata.
// The result holds the lock for as long as it lives; nothing is cached
// between opens.
//
// Two kinds: an HTTPS repository named by its URL, and a local mirror
// directory with the same layout (`metadata/`, `targets/`).
//
// Threading: the opens block (file-system steps, then the load's network or
// file input); callers run them on the blocking pool. An opened repository is
// read-only and may be read from several threads.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/distribution/tuf/loader.hpp"

namespace zoq::distribution::repository {

// The official distribution origin, a build input: its host, and the identity
// of its production root when the build was given one.
struct OfficialOrigin {
  std::string host;
  std::optional<RootIdentity> anchor;
};

class TrustedRepository {
 public:
  TrustedRepository(tuf::LoadedRepository loaded, RootIdentity identity, std::string targets,
                    std::optional<HttpsTransport> https, LockFile lock)
      : loaded_(std::move(loaded)), identity_(std::move(identity)), targets_(std::move(targets)),
        https_(std::move(https)), lock_(std::move(lock)) {}

  const tuf::LoadedRepository& loaded() const { return loaded_; }
  const RootIdentity& identity() const { return identity_; }
  const std::string& targets() const { return targets_; }
  // The repository's client for archive range requests; absent for mirrors.
  const std::optional<HttpsTransport>& https() const { return https_; }

 private:
  tuf::LoadedRepository loaded_;
  RootIdentity identity_;
  std::string targets_;
  std::optional<HttpsTransport> https_;
  LockFile lock_;
};

// `client` carries the HTTP client's settings; the application passes the
// defaults (a test gives its loopback CA).
std::expected<TrustedRepository, DistributionError> open_trusted_https_repository(
    std::string_view url, const std::filesystem::path& trusted_root, const std::filesystem::path& trust_base,
    const OfficialOrigin& origin, const HttpsClientOptions& client = {});

std::expected<TrustedRepository, DistributionError> open_trusted_local_repository(
    const std::filesystem::path& mirror, const std::filesystem::path& trusted_root,
    const std::filesystem::path& trust_base);

// The common tail: claim, transport, load, consistent flag.
std::expected<TrustedRepository, DistributionError> open_trusted_state(
    std::string_view root, std::string metadata, std::string targets, std::unique_ptr<tuf::Transport> inner,
    std::optional<HttpsTransport> https, const std::filesystem::path& trust_base,
    const std::optional<std::filesystem::path>& mirror);

// "file://" + the canonical directory (bytes outside A-Z a-z 0-9 - . _ ~ /
// percent-encoded) + "/".
std::expected<std::string, DistributionError> local_repository_url(const std::filesystem::path& directory);

}  // namespace zoq::distribution::repository
