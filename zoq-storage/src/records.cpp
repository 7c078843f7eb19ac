/*
 * Turns database rows into record structs and records into JSON. Each from_row fetches its columns
 * by name, so column order does not matter and extra columns are ignored, which lets queries use
 * SELECT * and RETURNING *. The first column that cannot be read ends the conversion with its
 * error, and no partly filled record is returned. The JSON objects are ordered, so keys appear in
 * the order they are assigned.
 */
#include "zoq/storage/records.hpp"

#include "optional_json.hpp"

namespace zoq::storage {

// The queries for this record list their columns by hand; a field added here must be added to them
// as well.
std::expected<InstallationRecord, StorageError> InstallationRecord::from_row(const Row& row) {
  InstallationRecord r;
  r.id = ZOQ_TRY(row.get<std::int64_t>("id"));
  r.binary_dir = ZOQ_TRY(row.get<std::string>("binary_dir"));
  r.sdk_root = ZOQ_TRY(row.get<std::optional<std::string>>("sdk_root"));
  r.is_default = ZOQ_TRY(row.get<bool>("is_default"));
  return r;
}

// The installation and launch time are optional: a project may have no installation linked and may
// never have been launched.
std::expected<ProjectRecord, StorageError> ProjectRecord::from_row(const Row& row) {
  ProjectRecord r;
  r.id = ZOQ_TRY(row.get<std::string>("id"));
  r.manifest_path = ZOQ_TRY(row.get<std::string>("manifest_path"));
  r.name = ZOQ_TRY(row.get<std::string>("name"));
  r.engine_version = ZOQ_TRY(row.get<std::string>("engine_version"));
  r.installation_id = ZOQ_TRY(row.get<std::optional<std::int64_t>>("installation_id"));
  r.favorite = ZOQ_TRY(row.get<bool>("favorite"));
  r.last_launched = ZOQ_TRY(row.get<std::optional<std::int64_t>>("last_launched"));
  return r;
}

// The registry id is optional because a job's row can exist without a registered installation;
// restoring a removed one fills the link in again.
std::expected<InstallationJob, StorageError> InstallationJob::from_row(const Row& row) {
  InstallationJob r;
  r.id = ZOQ_TRY(row.get<std::string>("id"));
  r.release_id = ZOQ_TRY(row.get<std::string>("release_id"));
  // Kept as unparsed JSON text; the removal queries look up its sha256 key inside SQL.
  r.target_json = ZOQ_TRY(row.get<std::string>("target_json"));
  r.components_json = ZOQ_TRY(row.get<std::string>("components_json"));
  r.state = ZOQ_TRY(row.get<std::string>("state"));
  r.registry_id = ZOQ_TRY(row.get<std::optional<std::int64_t>>("registry_id"));
  r.created_at = ZOQ_TRY(row.get<std::int64_t>("created_at"));
  r.updated_at = ZOQ_TRY(row.get<std::int64_t>("updated_at"));
  return r;
}

// The registry id is required here, unlike in InstallationJob, because a removal is recorded from
// an installation that is registered at that moment. The row's purge_paths_json column is not
// loaded; storage_read_purge_journal fetches it separately.
std::expected<RemovalJob, StorageError> RemovalJob::from_row(const Row& row) {
  RemovalJob r;
  r.id = ZOQ_TRY(row.get<std::string>("id"));
  r.registry_id = ZOQ_TRY(row.get<std::int64_t>("registry_id"));
  r.root_path = ZOQ_TRY(row.get<std::string>("root_path"));
  r.release_id = ZOQ_TRY(row.get<std::string>("release_id"));
  r.state = ZOQ_TRY(row.get<std::string>("state"));
  r.created_at = ZOQ_TRY(row.get<std::int64_t>("created_at"));
  r.updated_at = ZOQ_TRY(row.get<std::int64_t>("updated_at"));
  return r;
}

// Counters are read as signed 64-bit integers, the width of an SQLite integer, so byte totals
// above 4 GiB fit.
std::expected<DownloadJob, StorageError> DownloadJob::from_row(const Row& row) {
  DownloadJob r;
  r.id = ZOQ_TRY(row.get<std::string>("id"));
  r.request_json = ZOQ_TRY(row.get<std::string>("request_json"));
  r.release_id = ZOQ_TRY(row.get<std::string>("release_id"));
  r.state = ZOQ_TRY(row.get<std::string>("state"));
  r.cancel_requested = ZOQ_TRY(row.get<bool>("cancel_requested"));
  r.attempts = ZOQ_TRY(row.get<std::int64_t>("attempts"));
  r.completed_archives = ZOQ_TRY(row.get<std::int64_t>("completed_archives"));
  r.total_archives = ZOQ_TRY(row.get<std::int64_t>("total_archives"));
  r.completed_bytes = ZOQ_TRY(row.get<std::int64_t>("completed_bytes"));
  r.total_bytes = ZOQ_TRY(row.get<std::int64_t>("total_bytes"));
  r.diagnostic = ZOQ_TRY(row.get<std::optional<std::string>>("diagnostic"));
  r.created_at = ZOQ_TRY(row.get<std::int64_t>("created_at"));
  r.updated_at = ZOQ_TRY(row.get<std::int64_t>("updated_at"));
  return r;
}

// The sdk_root key is written even when the field is empty.
nlohmann::ordered_json to_json(const InstallationRecord& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["binary_dir"] = r.binary_dir;
  j["sdk_root"] = optional_json(r.sdk_root);
  j["is_default"] = r.is_default;
  return j;
}

// The project list entry starts from this object and appends its own keys, so a key added here
// also shows up there, ahead of manifest and diagnostic.
nlohmann::ordered_json to_json(const ProjectRecord& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["manifest_path"] = r.manifest_path;
  j["name"] = r.name;
  j["engine_version"] = r.engine_version;
  j["installation_id"] = optional_json(r.installation_id);
  j["favorite"] = r.favorite;
  j["last_launched"] = optional_json(r.last_launched);
  return j;
}

nlohmann::ordered_json to_json(const RemovalJob& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["registry_id"] = r.registry_id;
  j["root_path"] = r.root_path;
  j["release_id"] = r.release_id;
  j["state"] = r.state;
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  return j;
}

// Leaves out request_json, so the stored request does not reach readers of this JSON.
nlohmann::ordered_json to_json(const DownloadJob& r) {
  nlohmann::ordered_json j;
  j["id"] = r.id;
  j["release_id"] = r.release_id;
  j["state"] = r.state;
  j["cancel_requested"] = r.cancel_requested;
  j["attempts"] = r.attempts;
  j["completed_archives"] = r.completed_archives;
  j["total_archives"] = r.total_archives;
  j["completed_bytes"] = r.completed_bytes;
  j["total_bytes"] = r.total_bytes;
  j["diagnostic"] = optional_json(r.diagnostic);
  j["created_at"] = r.created_at;
  j["updated_at"] = r.updated_at;
  return j;
}

}  // namespace zoq::storage
