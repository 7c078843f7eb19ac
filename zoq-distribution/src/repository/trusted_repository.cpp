/*
 * Opens a TUF repository, over HTTPS or from a local mirror, and hands back one that has loaded
 * and is tied to its locked state directory. Both entry points read the trusted root once, run the
 * checks that belong to their kind of source, turn the source into a metadata URL and a targets
 * URL, and prepare the state directory. They then meet in open_trusted_state, which claims the
 * state, loads the metadata through a RepositoryTransport and moves the lock into the result.
 * Failures come back as a DistributionError, and the first one ends the call.
 */
#include "zoq/distribution/repository/trusted_repository.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/repository/repository_transport.hpp"

namespace zoq::distribution::repository {
namespace {

namespace fs = std::filesystem;

std::expected<std::string, DistributionError> join_url(const std::string& base, const char* relative) {
  struct Deleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
  };
  std::unique_ptr<CURLU, Deleter> url(curl_url());
  if (!url) return std::unexpected(DistributionError::trust("out of memory"));
  CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0);
  if (code == CURLUE_OK) code = curl_url_set(url.get(), CURLUPART_URL, relative, 0);
  char* text = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
  // The code carries the first failure past the later steps, and `text` is only set by a
  // successful get, so nothing needs freeing on this return.
  if (code != CURLUE_OK) return std::unexpected(DistributionError::trust(curl_url_strerror(code)));
  std::string joined(text);
  curl_free(text);
  return joined;
}

// The directory is created first so that canonicalize has an existing path to resolve; callers
// compare and store the canonical form.
std::expected<fs::path, DistributionError> prepared_trust_base(const fs::path& trust_base) {
  if (auto made = create_private_directories(trust_base); !made) return std::unexpected(DistributionError(made.error()));
  auto canonical = canonicalize(trust_base);
  if (!canonical) return std::unexpected(DistributionError(canonical.error()));
  return std::move(*canonical);
}

}  // namespace

// Turns a directory into a file URL that names can be appended to. The directory must exist, and
// it is checked after links are resolved.
std::expected<std::string, DistributionError> local_repository_url(const fs::path& directory) {
  auto canonical = canonicalize(directory);
  if (!canonical) return std::unexpected(DistributionError(canonical.error()));
  if (!is_directory_at(*canonical, LinkRule::Follow))
    return std::unexpected(DistributionError::invalid("TUF repository directory does not exist"));
  const std::string& path = canonical->native();
  if (path.empty() || path.front() != '/') return std::unexpected(DistributionError::invalid("invalid repository directory URL"));
  std::string url = "file://";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) url.push_back(static_cast<char>(c));
    else url += fmt::format("%{:02X}", c);
  }
  // The final slash makes the directory a base that relative names resolve below; the root
  // directory already ends in one.
  if (url.back() != '/') url.push_back('/');
  return url;
}

std::expected<TrustedRepository, DistributionError> open_trusted_https_repository(std::string_view url,
                                                                                  const fs::path& trusted_root,
                                                                                  const fs::path& trust_base,
                                                                                  const OfficialOrigin& origin,
                                                                                  const HttpsClientOptions& client) {
  auto parsed = parse_repository_url(url);
  if (!parsed) return std::unexpected(parsed.error());
  auto root = read_trusted_root_file(trusted_root);
  if (!root) return std::unexpected(root.error());
  // The origin is checked against both the URL and the root's bytes before a client is built or a
  // directory is made, so a refused origin leaves nothing behind.
  if (auto official = check_official_origin(*parsed, *root, origin.host, origin.anchor); !official)
    return std::unexpected(official.error());
  auto metadata = join_url(parsed->text, "metadata/");
  if (!metadata) return std::unexpected(metadata.error());
  auto targets = join_url(parsed->text, "targets/");
  if (!targets) return std::unexpected(targets.error());
  auto https = build_https_client(*metadata, *targets, client);
  if (!https) return std::unexpected(https.error());
  auto base = prepared_trust_base(trust_base);
  if (!base) return std::unexpected(base.error());
  // The transport gets its own copy of the client, made here before `https` is moved into the call
  // below.
  auto inner = std::make_unique<HttpsTransport>(*https);
  return open_trusted_state(*root, std::move(*metadata), std::move(*targets), std::move(inner), std::move(*https), *base,
                            std::nullopt);
}

std::expected<TrustedRepository, DistributionError> open_trusted_local_repository(const fs::path& mirror,
                                                                                  const fs::path& trusted_root,
                                                                                  const fs::path& trust_base) {
  auto root = read_trusted_root_file(trusted_root);
  if (!root) return std::unexpected(root.error());
  auto canonical_mirror = canonicalize(mirror);
  if (!canonical_mirror) return std::unexpected(DistributionError(canonical_mirror.error()));
  // Both sides are resolved before the comparison, so a link cannot hide that the root lies inside
  // the mirror. A root shipped with the mirror would let the mirror vouch for itself.
  auto canonical_root = canonicalize(trusted_root);
  if (!canonical_root) return std::unexpected(DistributionError(canonical_root.error()));
  if (path_starts_with_components(*canonical_root, *canonical_mirror))
    return std::unexpected(DistributionError::invalid("trusted root must be provisioned outside the distribution repository"));
  auto metadata = local_repository_url(*canonical_mirror / "metadata");
  if (!metadata) return std::unexpected(metadata.error());
  auto targets = local_repository_url(*canonical_mirror / "targets");
  if (!targets) return std::unexpected(targets.error());
  auto base = prepared_trust_base(trust_base);
  if (!base) return std::unexpected(base.error());
  // This test waits until the base exists, because it works on the canonical path that
  // prepared_trust_base returns.
  if (path_starts_with_components(*base, *canonical_mirror))
    return std::unexpected(DistributionError::invalid("trusted state must be outside the distribution repository"));
  return open_trusted_state(*root, std::move(*metadata), std::move(*targets), std::make_unique<tuf::FileTransport>(),
                            std::nullopt, *base, *canonical_mirror);
}

// Takes over the transport and the URLs; `https` is empty for a local mirror, and `mirror` is
// empty for an HTTPS source. `root` is only viewed, so the caller's bytes must outlive the call.
std::expected<TrustedRepository, DistributionError> open_trusted_state(
    std::string_view root, std::string metadata, std::string targets, std::unique_ptr<tuf::Transport> inner,
    std::optional<HttpsTransport> https, const fs::path& trust_base, const std::optional<fs::path>& mirror) {
  // The claim comes before the load because it supplies the metadata directory and holds the lock
  // while the loader works there.
  auto claimed = claim_trusted_state(root, trust_base, mirror);
  if (!claimed) return std::unexpected(claimed.error());
  RepositoryTransport transport(std::move(inner), targets, std::make_shared<std::atomic<bool>>(false));
  // Whether snapshots are consistent is known only after the load, when the transport has already
  // been cloned into the config. This shared pointer is kept so that the answer can still be set
  // then.
  const auto consistent = transport.consistent();

  tuf::LoaderConfig config;
  config.initial_root = std::string(root);
  config.metadata_base_url = std::move(metadata);
  config.targets_base_url = targets;
  config.transport = transport.clone();
  config.enforce_expiration = true;
  config.metadata_store = claimed->metadata_directory;
  auto loaded = tuf::load(std::move(config));
  // A refused load returns with `claimed`, whose lock closes on the way out.
  if (!loaded) return std::unexpected(DistributionError::trust(loaded.error().message()));
  consistent->store(loaded->consistent_snapshot(), std::memory_order_release);
  // `targets` was copied into the transport and the config above, so this last use may move it.
  return TrustedRepository(std::move(*loaded), std::move(claimed->identity), std::move(targets), std::move(https),
                           std::move(claimed->lock));
}

}  // namespace zoq::distribution::repository
