// The two places of a managed installation's tree: its root, the directory
// named by the installation UUID in `engines`, and its quarantine beside it,
// ".zoq-removed-<UUID>". Both lie in the one canonical `engines` directory, so
// the tree moves between them by a single rename.
//
// Blocking (metadata reads only); safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "zoq/core/removal_error.hpp"

namespace zoq::core::maintenance {

inline constexpr std::string_view kQuarantinePrefix = ".zoq-removed-";

struct RemovalPaths {
  std::filesystem::path root;
  std::filesystem::path quarantine;
};

enum class DirectoryPresence { Present, Absent };

// Checks the UUID text (canonical, not nil), the `engines` directory (a plain
// directory) and that `registered_root` is <canonical engines>/<UUID> by
// components. Errors: Blocked ("invalid installation UUID", "invalid managed
// root or installation identity", "registry root is not the expected managed
// UUID directory", the inspection's refusals), Io (canonicalisation).
std::expected<RemovalPaths, RemovalError> plan_engine_quarantine(const std::filesystem::path& engines,
                                                                 std::string_view installation_uuid,
                                                                 const std::filesystem::path& registered_root);

// Present for a plain directory (not a mount point), Absent for nothing;
// Blocked "directory is a reparse point" for a mount point and "not a normal
// directory: {}" for a link, a file or anything else; Io otherwise.
std::expected<DirectoryPresence, RemovalError> inspect_removal_directory(const std::filesystem::path& path);

}  // namespace zoq::core::maintenance
