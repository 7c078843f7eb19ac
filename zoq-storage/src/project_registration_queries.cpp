/*
 * Adds, changes and deletes single project rows. Most functions pair one SQL constant with
 * returning_one, which runs it as a pool job and reads back the resulting row. Conditions in the
 * SQL decide whether a row may change, and a statement that matches nothing reports an error
 * through the empty result.
 */
#include "zoq/storage/project_registration_queries.hpp"

namespace zoq::storage {

namespace {

// On a known id only the name and engine version are replaced, so the favorite flag, installation
// and launch time survive. The path must agree: if the id is stored with path A and arrives with
// path B, nothing changes and no row is returned. Moving a project is left to kRelocate.
constexpr std::string_view kUpsert =
    "INSERT INTO projects(id, manifest_path, name, engine_version) VALUES (?, ?, ?, ?)\n"
    "             ON CONFLICT(id) DO UPDATE SET name=excluded.name, engine_version=excluded.engine_version\n"
    "             WHERE projects.manifest_path=excluded.manifest_path RETURNING *";
// The last placeholder is the path the caller believes is stored, so a row that has moved in the
// meantime is not overwritten.
constexpr std::string_view kRelocate =
    "UPDATE projects SET manifest_path=?, name=?, engine_version=? WHERE id=? AND manifest_path=? RETURNING *";
constexpr std::string_view kSetInstallation = "UPDATE projects SET installation_id=? WHERE id=? RETURNING *";
constexpr std::string_view kSetFavorite = "UPDATE projects SET favorite=? WHERE id=? RETURNING *";
constexpr std::string_view kDelete = "DELETE FROM projects WHERE id=?";

// The arguments are bound in the order given, which must match the placeholders. The lambda copies
// them, but a copied string_view still points to the caller's text, which has to outlive the call.
template <class... Args>
std::expected<ProjectRecord, StorageError> returning_one(const Pool& pool, std::string_view sql, Args... args) {
  return pool.call([sql, args...](Connection& c) -> std::expected<ProjectRecord, StorageError> {
    Statement statement = ZOQ_TRY(c.query(sql, args...));
    return statement.fetch_one<ProjectRecord>();
  });
}

}  // namespace

// For callers that already hold a connection, for instance to make the upsert part of a larger
// transaction.
std::expected<ProjectRecord, StorageError> storage_upsert_project(Connection& connection, std::string_view id,
                                                                  std::string_view manifest_path,
                                                                  std::string_view name,
                                                                  std::string_view engine_version) {
  Statement statement = ZOQ_TRY(connection.query(kUpsert, id, manifest_path, name, engine_version));
  return statement.fetch_one<ProjectRecord>();
}

std::expected<ProjectRecord, StorageError> storage_upsert_project(const Pool& pool, std::string_view id,
                                                                  std::string_view manifest_path,
                                                                  std::string_view name,
                                                                  std::string_view engine_version) {
  return returning_one(pool, kUpsert, id, manifest_path, name, engine_version);
}

// The parameters follow the placeholders of kRelocate: the new values first, then the id and the
// expected old path.
std::expected<ProjectRecord, StorageError> storage_relocate_project(const Pool& pool, std::string_view manifest_path,
                                                                    std::string_view name,
                                                                    std::string_view engine_version,
                                                                    std::string_view id,
                                                                    std::string_view expected_manifest_path) {
  return returning_one(pool, kRelocate, manifest_path, name, engine_version, id, expected_manifest_path);
}

// Passing no installation clears the link.
std::expected<ProjectRecord, StorageError> storage_set_project_installation(const Pool& pool,
                                                                            std::optional<std::int64_t> installation,
                                                                            std::string_view id) {
  return returning_one(pool, kSetInstallation, installation, id);
}

std::expected<ProjectRecord, StorageError> storage_set_project_favorite(const Pool& pool, bool favorite,
                                                                        std::string_view id) {
  return returning_one(pool, kSetFavorite, favorite, id);
}

std::expected<void, StorageError> storage_delete_project(const Pool& pool, std::string_view id) {
  return pool.call([id](Connection& c) -> std::expected<void, StorageError> {
    const std::int64_t deleted = ZOQ_TRY(c.execute(kDelete, id));
    // The id is unique, so the count is 0 or 1, and deleting an unknown project is an error.
    if (deleted != 1) return std::unexpected(StorageError::row_not_found());
    return {};
  });
}

}  // namespace zoq::storage
