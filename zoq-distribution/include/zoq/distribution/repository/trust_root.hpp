// Trust roots and their trusted state.
//
// A trust root is a TUF root file that the user provisions on disk; its bytes
// go unchanged to the TUF client. It is remembered by its identity (the
// lowercase hex SHA-256 of its exact bytes), which names its own state
// directory under the trust base: `<base>/<identity>/provider.lock` and
// `metadata/` (the TUF client's store). Whoever holds provider.lock's
// exclusive lock owns that state; nothing waits for it.
//
// Threading: blocking file-system calls, safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/validation.hpp"

namespace zoq::distribution::repository {

inline constexpr std::size_t max_trusted_root_size = 1024 * 1024;

// The 64 lowercase hexadecimal digits of the SHA-256 of a root's bytes.
using RootIdentity = std::string;
RootIdentity root_identity(std::string_view root);

// 1 to 1 MiB of a regular file (links followed); never reads past 1 MiB + 1.
std::expected<std::string, DistributionError> read_trusted_root_file(const std::filesystem::path& path);

// The official origin (a build input) is usable only at exactly
// "https://<official host>/" and only with a production anchor that the
// root's identity equals; every other host passes.
std::expected<void, DistributionError> check_official_origin(const RepositoryUrl& url, std::string_view root,
                                                             std::string_view official_host,
                                                             const std::optional<std::string>& anchor);

struct ClaimedTrustedState {
  RootIdentity identity;
  std::filesystem::path state_directory;     // canonical
  std::filesystem::path metadata_directory;  // state_directory / "metadata"
  LockFile lock;                             // provider.lock, locked exclusively
};

// Creates (if needed), checks and locks the root's state directory under the
// canonical `trust_base`; with `mirror` (canonical), the state must not lie
// inside it.
std::expected<ClaimedTrustedState, DistributionError> claim_trusted_state(
    std::string_view root, const std::filesystem::path& trust_base, const std::optional<std::filesystem::path>& mirror);

}  // namespace zoq::distribution::repository
