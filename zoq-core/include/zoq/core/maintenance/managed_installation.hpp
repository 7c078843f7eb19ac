// A managed installation as maintenance sees it: the registry row together
// with the completed installation job that is its authenticated journal (the
// installation UUID, the signed release target and the selected components).
//
// Work that verifies first and acts later resolves again just before acting
// and compares, since nothing here holds a lock. Waits on the caller's thread
// (database reads only).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zoq/core/maintenance_error.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::maintenance {

struct ManagedInstallation {
  storage::InstallationRecord installation;
  storage::InstallationJob job;
  distribution::Uuid installation_uuid;  // never nil; its canonical text is job.id
  distribution::Target target;           // the release manifest it was published from
  std::vector<std::string> components;   // as journaled, in order
};

// Errors, in the order checked: NoJournal (no completed job agreeing with the
// managed row on id, release and digest), Storage (either query, the
// registry row), Identity "invalid UUID" / "invalid canonical UUID", Json
// (target or components).
std::expected<ManagedInstallation, MaintenanceError> resolve_managed_installation(const storage::Pool& pool,
                                                                                   std::int64_t registry_id);

// Whether two resolutions name the same installation, target (path, size,
// digest) and selection (same ids in the same order).
bool same_managed_installation(const ManagedInstallation& a, const ManagedInstallation& b);

}  // namespace zoq::core::maintenance
