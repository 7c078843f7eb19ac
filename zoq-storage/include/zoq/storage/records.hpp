// Row records of the database and the JSON objects the front end receives.
//
// Each record decodes a result row by column name (`from_row`); further
// columns are ignored, and a missing column, a NULL in a required field or a
// value of another storage class is a StorageError::Database. States stay the
// stored texts. The JSON forms keep their fixed key order; DownloadJob's
// leaves out request_json, which never leaves the back end.
//
// Plain values, copied and moved freely.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "zoq/storage/connection.hpp"

namespace zoq::storage {

struct InstallationRecord {
  std::int64_t id = 0;
  std::string binary_dir;
  std::optional<std::string> sdk_root;
  bool is_default = false;

  static std::expected<InstallationRecord, StorageError> from_row(const Row& row);
  bool operator==(const InstallationRecord&) const = default;
};

struct ProjectRecord {
  std::string id;
  std::string manifest_path;
  std::string name;
  std::string engine_version;
  std::optional<std::int64_t> installation_id;
  bool favorite = false;
  std::optional<std::int64_t> last_launched;

  static std::expected<ProjectRecord, StorageError> from_row(const Row& row);
  bool operator==(const ProjectRecord&) const = default;
};

struct InstallationJob {
  std::string id;
  std::string release_id;
  std::string target_json;
  std::string components_json;
  std::string state;
  std::optional<std::int64_t> registry_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static std::expected<InstallationJob, StorageError> from_row(const Row& row);
  bool operator==(const InstallationJob&) const = default;
};

struct RemovalJob {
  std::string id;
  std::int64_t registry_id = 0;
  std::string root_path;
  std::string release_id;
  std::string state;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static std::expected<RemovalJob, StorageError> from_row(const Row& row);
  bool operator==(const RemovalJob&) const = default;
};

struct DownloadJob {
  std::string id;
  std::string request_json;
  std::string release_id;
  std::string state;
  bool cancel_requested = false;
  std::int64_t attempts = 0;
  std::int64_t completed_archives = 0;
  std::int64_t total_archives = 0;
  std::int64_t completed_bytes = 0;
  std::int64_t total_bytes = 0;
  std::optional<std::string> diagnostic;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  static std::expected<DownloadJob, StorageError> from_row(const Row& row);
  bool operator==(const DownloadJob&) const = default;
};

nlohmann::ordered_json to_json(const InstallationRecord& record);
nlohmann::ordered_json to_json(const ProjectRecord& record);
nlohmann::ordered_json to_json(const RemovalJob& job);
nlohmann::ordered_json to_json(const DownloadJob& job);

}  // namespace zoq::storage
