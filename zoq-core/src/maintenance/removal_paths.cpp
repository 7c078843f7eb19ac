/*
 * Works out where a managed installation lives and where its quarantine goes, and tells whether
 * such a directory is present. Both paths are built from the canonical engines directory and the
 * UUID text, which makes them siblings. The root from the registry is only compared with the
 * result, so a record that names some other directory stops the plan.
 */
#include "zoq/core/maintenance/removal_paths.hpp"

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directory_tree.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/uuid.hpp"

namespace zoq::core::maintenance {

std::expected<RemovalPaths, RemovalError> plan_engine_quarantine(const std::filesystem::path& engines,
                                                                 std::string_view installation_uuid,
                                                                 const std::filesystem::path& registered_root) {
  const auto uuid = distribution::parse_uuid(installation_uuid);
  if (!uuid) return std::unexpected(RemovalError::blocked("invalid installation UUID"));
  // The text itself becomes a directory name, so it must be exactly what formatting the UUID
  // gives; the nil UUID and other spellings that parse are refused.
  if (uuid->is_nil() || distribution::format_uuid(*uuid) != installation_uuid)
    return std::unexpected(RemovalError::blocked("invalid managed root or installation identity"));
  const DirectoryPresence presence = ZOQ_TRY(inspect_removal_directory(engines));
  if (presence == DirectoryPresence::Absent)
    return std::unexpected(RemovalError::blocked("invalid managed root or installation identity"));
  const std::filesystem::path canonical = ZOQ_TRY(canonicalize(engines));
  std::filesystem::path root = canonical / std::string(installation_uuid);
  if (!path_components_equal(root, registered_root))
    return std::unexpected(RemovalError::blocked("registry root is not the expected managed UUID directory"));
  std::filesystem::path quarantine = canonical / (std::string(kQuarantinePrefix) + std::string(installation_uuid));
  return RemovalPaths{std::move(root), std::move(quarantine)};
}

std::expected<DirectoryPresence, RemovalError> inspect_removal_directory(const std::filesystem::path& path) {
  const auto kind = ZOQ_TRY(inspect_node(path));
  // An empty value means that nothing is there. A failed inspection has already returned as an
  // error, so it is not taken for an absent directory.
  if (!kind) return DirectoryPresence::Absent;
  if (*kind == NodeKind::Directory) return DirectoryPresence::Present;
  if (*kind == NodeKind::MountPoint) return std::unexpected(RemovalError::blocked("directory is a reparse point"));
  return std::unexpected(RemovalError::blocked("not a normal directory: " + path_display(path)));
}

}  // namespace zoq::core::maintenance
