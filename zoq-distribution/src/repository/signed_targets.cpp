/*
 * Looks up, selects and reads targets listed in a repository's loaded top-level metadata. Every
 * path goes through lookup_signed_target, which validates it and takes length and hash from the
 * metadata. A read first compares the caller's expected target with that entry, then streams the
 * body under a size limit, and returns bytes only after their length and SHA-256 match.
 */
#include "zoq/distribution/repository/signed_targets.hpp"

#include <algorithm>

#include "tuf/crypto.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/repository/request_stop.hpp"

namespace zoq::distribution::repository {
namespace {

constexpr std::string_view over_limit = "signed target exceeds metadata size limit";

std::expected<tuf::TargetName, DistributionError> target_name(std::string_view path) {
  auto name = tuf::TargetName::from_path(path);
  if (!name) return std::unexpected(DistributionError::trust(name.error().message()));
  return std::move(*name);
}

}  // namespace

std::expected<Target, DistributionError> lookup_signed_target(const TrustedRepository& repository, std::string_view path) {
  // The path is validated before it becomes a target name, so a malformed one is reported as such
  // and not as absent.
  if (auto valid = validate_relative_path(path); !valid) return std::unexpected(valid.error());
  auto name = target_name(path);
  if (!name) return std::unexpected(name.error());
  const tuf::TargetFile* file = repository.loaded().find_target(*name);
  if (file == nullptr)
    return std::unexpected(
        DistributionError::invalid("target is absent from top-level signed metadata: " + std::string(path)));
  auto sha256 = file->hashes.find("sha256");
  Target target{std::string(path), file->length, sha256 == file->hashes.end() ? std::string() : sha256->second};
  return target;
}

std::expected<std::vector<Target>, DistributionError> select_signed_targets(const TrustedRepository& repository,
                                                                            std::string_view prefix,
                                                                            std::string_view suffix, std::size_t limit) {
  std::vector<std::string_view> names;
  for (const auto& [name, file] : repository.loaded().targets().targets) {
    if (!std::string_view(name).starts_with(prefix) || !std::string_view(name).ends_with(suffix)) continue;
    names.push_back(name);
    // Too many matches are an error, never a shortened list. With a limit of 2 the third match
    // ends the scan; with a limit of 0 the first one does.
    if (names.size() > limit)
      return std::unexpected(DistributionError::invalid("signed target selection exceeds its count limit"));
  }
  // Sorting by path makes the result independent of the order in which the metadata holds its
  // targets.
  std::stable_sort(names.begin(), names.end());
  std::vector<Target> selected;
  selected.reserve(names.size());
  for (auto name : names) {
    auto target = lookup_signed_target(repository, name);
    if (!target) return std::unexpected(target.error());
    selected.push_back(std::move(*target));
  }
  return selected;
}

std::expected<void, DistributionError> require_signed_target(const TrustedRepository& repository, const Target& expected) {
  auto signed_target = lookup_signed_target(repository, expected.path);
  if (!signed_target) return std::unexpected(signed_target.error());
  // The caller's target may have been kept from an earlier lookup, so a changed size or hash is an
  // integrity error, not a silent switch to the new entry.
  if (signed_target->size != expected.size || signed_target->path != expected.path ||
      signed_target->sha256 != expected.sha256)
    return std::unexpected(DistributionError::integrity(expected.path));
  return {};
}

std::expected<std::string, DistributionError> read_signed_target(const TrustedRepository& repository,
                                                                 const Target& expected, std::size_t limit) {
  if (auto required = require_signed_target(repository, expected); !required) return std::unexpected(required.error());
  // Checking the declared size first refuses an oversized target before its stream is opened, and
  // bounds the reserve below by the limit.
  if (limit < expected.size) return std::unexpected(DistributionError::invalid(over_limit));
  // A caller reading many documents under a stop ends before the next one.
  if (request_stop_requested()) return std::unexpected(DistributionError::trust(std::string(kRequestStoppedText)));
  auto name = target_name(expected.path);
  if (!name) return std::unexpected(name.error());
  auto stream = repository.loaded().read_target(*name);
  if (!stream) return std::unexpected(DistributionError::trust(stream.error().message()));
  // The read has three outcomes: an error, no stream at all, or a stream. The second is handled
  // here, and the loop below relies on it when it dereferences twice.
  if (!*stream) return std::unexpected(DistributionError::invalid("signed target not available"));
  std::string bytes;
  bytes.reserve(expected.size);
  for (;;) {
    auto chunk = (**stream)->next();
    if (!chunk) return std::unexpected(DistributionError::trust(chunk.error().display()));
    if (!*chunk) break;
    // The size is tested before appending, so the buffer never holds more than the limit. With a
    // limit of 10 and 8 bytes held, a chunk of 3 is refused whole. This matters because a stream
    // may deliver more than the declared size.
    if (bytes.size() + (*chunk)->size() > limit) return std::unexpected(DistributionError::invalid(over_limit));
    bytes += **chunk;
  }
  // A stream that verified the body's SHA-256 on the way hands it over: one
  // pass over the bytes serves both checks.
  const std::optional<std::string> streamed = (**stream)->body_sha256();
  // The length is compared first, so a body that is too short or too long fails without being
  // hashed here.
  if (bytes.size() != expected.size || (streamed ? *streamed : *tuf::hex_digest("sha256", bytes)) != expected.sha256)
    return std::unexpected(DistributionError::integrity(expected.path));
  return bytes;
}

}  // namespace zoq::distribution::repository
