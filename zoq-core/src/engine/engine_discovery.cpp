#include "zoq/core/engine/engine_discovery.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core::engine {

namespace {

constexpr int kSdkSearchDepth = 5;  // the start and its four nearest ancestors

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_directory_following(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A real directory among the listing: judged from the entry, never following a link.
bool is_candidate_entry(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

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

  std::unique_ptr<DIR, CloseDir> dir(::opendir(scan.c_str()));
  if (!dir) return std::unexpected(EngineError(IoError::last_os_error()));

  std::vector<std::filesystem::path> candidates{scan};
  std::size_t read = 0;
  while (read < kDiscoveryEntryLimit) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    // A failed read ends the listing: glibc cannot step past it.
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    ++read;
    if (is_candidate_entry(dir.get(), *entry)) candidates.push_back(scan / entry->d_name);
  }
  dir.reset();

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
  struct stat st;
  const bool engines_missing = ::stat(engines_dir.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
  if (!engines_missing) {
    const std::filesystem::path engines = ZOQ_TRY(canonicalize(engines_dir));
    if (path_starts_with_components(canonical, engines)) {
      return std::unexpected(EngineError::invalid(kManagedNotExternal));
    }
  }

  return inspect_engine_build(canonical, find_sdk_root(canonical));
}

}  // namespace zoq::core::engine
