// Verifying a managed installation: its tree audited against the journal of
// its completed installation, and the registry row checked to describe that
// same tree. Findings of the audit are reported, not failed; only a tree that
// cannot be audited, or a registry row that names another tree, is an error.
//
// Both are blocking (run them on the blocking pool). `verify_registered_installation`
// owns the installation-transactions lock handed to it, closing it when it
// returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/file_lock.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance_error.hpp"
#include "zoq/distribution/install/installation_audit.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::maintenance {

struct RegisteredVerification {
  distribution::InstallationManifest receipt;
  distribution::IntegrityReport report;
};

// The audit of <engines>/<uuid>, then "registry and installation identity
// mismatch" (Invalid) unless the receipt names `release_id`, `sdk_root` is
// set and equals the audited root, and `binary_dir` equals the audited binary
// directory (both by path components). Other errors are the audit's.
std::expected<RegisteredVerification, distribution::DistributionError> verify_registered_installation(
    const std::filesystem::path& engines, const distribution::Uuid& uuid, std::string_view release_id,
    const distribution::Target& target, std::span<const std::string> components,
    const std::filesystem::path& binary_dir, const std::optional<std::filesystem::path>& sdk_root,
    LockFile transactions);

// {"checked_files":n,"issue_count":n,"issues":[{"path":..,"detail":..}]}.
nlohmann::ordered_json audit_report_to_json(const distribution::IntegrityReport& report);

// The answer to a verification request: the outcome of the tree's audit is
// part of it (`error` holds a failed audit's text), everything before it is
// a MaintenanceError.
struct EngineVerification {
  std::int64_t registry_id = 0;
  std::string installation_uuid;
  std::string release_id;
  std::optional<RegisteredVerification> verified;  // absent when `error` is set
  std::optional<std::string> error;
  // Audited, and no issue found.
  bool clean() const { return verified && verified->report.issue_count == 0; }
};

// {"registry_id","installation_uuid","release_id","clean","manifest","report","error"}.
void to_json(nlohmann::ordered_json& json, const EngineVerification& verification);

// Takes the installation-transactions lock (Install when held), resolves the
// installation (resolve_managed_installation's errors) and audits it with
// the lock, on the calling thread.
std::expected<EngineVerification, MaintenanceError> verify_engine_installation(const ApplicationPaths& paths,
                                                                               const storage::Pool& pool,
                                                                               std::int64_t registry_id);

}  // namespace zoq::core::maintenance
