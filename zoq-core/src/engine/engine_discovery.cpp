#include "zoq/core/engine/engine_discovery.hpp"

#include <cerrno>
#include <map>
#include <string>

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core::engine {

namespace {

constexpr int kSdkSearchDepth = 5;  // the start and its four nearest ancestors

bool is_directory_following(const std::filesystem::path& path) { return is_directory_at(path, LinkRule::Follow); }

}  // namespace

std::optional<std::filesystem::path> find_sdk_root(const std::filesystem::path& start) {
  std::filesystem::path current = start;
  for (int i = 0; i < kSdkSearchDepth; ++i) {
    if (is_sdk_root(current)) return current;
    std::filesystem::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    current = std::move(parent);
  }
  return std::nullopt;
}

std::expected<std::vector<EngineBuild>, EngineError> discover_engine_builds(const std::filesystem::path& selection) {
  const std::filesystem::path canonical = ZOQ_TRY(canonicalize(selection));
  if (!is_directory_following(canonical)) return std::unexpected(EngineError::invalid(kSelectSourceOrBinary));

  const std::optional<std::filesystem::path> sdk_root = find_sdk_root(canonical);
  std::filesystem::path scan = canonical / "Output" / "Bin";
  if (!is_directory_following(scan)) scan = canonical;

  auto listing = DirectoryReader::open(scan, VanishedEntry::Report);
  if (!listing) return std::unexpected(EngineError(std::move(listing.error())));

  std::vector<std::filesystem::path> candidates{scan};
  for (std::size_t read = 0; read < kDiscoveryEntryLimit; ++read) {
    auto entry = listing->next();
    // An entry that cannot be examined, or vanished before it was, counts and
    // is passed over; after a failed read of the directory the listing
    // yields nothing more.
    if (!entry) continue;
    if (!*entry) break;
    // A real directory among the listing: judged from the entry, never following a link.
    if ((*entry)->type == FileType::Directory) candidates.push_back(scan / (*entry)->name);
  }

  std::map<std::string, EngineBuild> builds;
  for (const auto& candidate : candidates) {
    auto build = inspect_engine_build(candidate, sdk_root);
    if (!build) continue;
    std::string key = build->binary_dir;
    builds.insert_or_assign(std::move(key), std::move(*build));
  }
  if (builds.empty()) return std::unexpected(EngineError::invalid(kNoBuildsFound));

  std::vector<EngineBuild> out;
  out.reserve(builds.size());
  for (auto& [key, build] : builds) out.push_back(std::move(build));
  return out;
}

std::expected<EngineBuild, EngineError> register_external_engine_build(const std::filesystem::path& selection,
                                                                       const std::filesystem::path& engines_dir) {
  const std::filesystem::path canonical = ZOQ_TRY(canonicalize(selection));

  // Only a missing engines directory skips the check; one that exists but
  // cannot be examined fails closed through canonicalisation.
  const auto engines_type = file_type(engines_dir, LinkRule::Follow);
  const bool engines_missing = !engines_type && (engines_type.error().os_code() == ENOENT ||
                                                 engines_type.error().os_code() == ENOTDIR);
  if (!engines_missing) {
    const std::filesystem::path engines = ZOQ_TRY(canonicalize(engines_dir));
    if (path_starts_with_components(canonical, engines)) {
      return std::unexpected(EngineError::invalid(kManagedNotExternal));
    }
  }

  return inspect_engine_build(canonical, find_sdk_root(canonical));
}

}  // namespace zoq::core::engine
