/*
 * Establishes which root a repository is trusted by and where its state lives. A root is
 * identified by the SHA-256 of its exact bytes; that identity is compared with the production
 * anchor for the official host, and it names the state directory. Claiming the state creates that
 * directory, checks its location, locks it and only then creates the metadata directory inside.
 */
#include "zoq/distribution/repository/trust_root.hpp"

#include "tuf/crypto.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/regular_file_read.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution::repository {

RootIdentity root_identity(std::string_view root) { return *tuf::hex_digest("sha256", root); }

std::expected<std::string, DistributionError> read_trusted_root_file(const std::filesystem::path& path) {
  // Reading one byte past the maximum is enough to tell an oversized file from one of exactly the
  // maximum size, without loading the rest.
  auto read = read_regular_file_prefix(path, max_trusted_root_size + 1);
  if (!read) return std::unexpected(DistributionError(read.error()));
  if (!*read) return std::unexpected(DistributionError::invalid("trusted root must be a regular file"));
  if ((*read)->empty() || (*read)->size() > max_trusted_root_size)
    return std::unexpected(DistributionError::invalid("invalid trusted root size"));
  return std::move(**read);
}

std::expected<void, DistributionError> check_official_origin(const RepositoryUrl& url, std::string_view root,
                                                             std::string_view official_host,
                                                             const std::optional<std::string>& anchor) {
  std::string_view host = url.host;
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  // Trailing dots are stripped first, so the official host written with a final dot is still held
  // to the rules below. Other hosts pass here, with no anchor required of them.
  if (host.empty() || host != official_host) return {};
  if (url.text != "https://" + std::string(official_host) + "/")
    return std::unexpected(
        DistributionError::invalid("use the official ZOQ distribution origin without an alternate port or path"));
  // Without an anchor the official origin is refused, not accepted unchecked.
  if (!anchor)
    return std::unexpected(DistributionError::invalid("this Launcher build has no provisioned production trust anchor"));
  if (root_identity(root) != *anchor)
    return std::unexpected(DistributionError::invalid("the supplied root does not match the ZOQ production trust anchor"));
  return {};
}

std::expected<ClaimedTrustedState, DistributionError> claim_trusted_state(
    std::string_view root, const std::filesystem::path& trust_base, const std::optional<std::filesystem::path>& mirror) {
  ClaimedTrustedState state;
  state.identity = root_identity(root);
  // One directory per identity keeps the states of different roots apart; a root differing in a
  // single byte gets a new one.
  const auto joined = trust_base / state.identity;
  if (auto made = create_private_directories(joined); !made) return std::unexpected(DistributionError(made.error()));
  auto canonical = canonicalize(joined);
  if (!canonical) return std::unexpected(DistributionError(canonical.error()));
  state.state_directory = std::move(*canonical);
  // Containment is judged on the canonical path, after the directory exists. The two other paths
  // are compared as given, so callers must pass them in canonical form. State inside the mirror is
  // refused.
  if (!path_starts_with_components(state.state_directory, trust_base) ||
      (mirror && path_starts_with_components(state.state_directory, *mirror)))
    return std::unexpected(DistributionError::invalid("invalid trusted state directory"));
  // The lock is taken before the metadata directory is touched, and a second claimant gets an
  // error at once instead of waiting.
  auto lock = LockFile::open(state.state_directory / "provider.lock");
  if (!lock) return std::unexpected(DistributionError(lock.error()));
  if (auto held = try_lock_file_exclusive(*lock); !held)
    return std::unexpected(DistributionError::invalid("trusted provider state is in use: " + held.error().display()));
  state.lock = std::move(*lock);
  state.metadata_directory = state.state_directory / "metadata";
  if (auto made = create_private_directories(state.metadata_directory); !made)
    return std::unexpected(DistributionError(made.error()));  // the lock closes with `state`
  return state;
}

}  // namespace zoq::distribution::repository
