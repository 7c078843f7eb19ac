// What every removal action does first, and the journal of what was
// installed that restore and purge audit the tree against.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::maintenance {

struct ClaimedRemoval {
  storage::RemovalJob job;
  RemovalPaths paths;
  RemovalLocks locks;
};

// The transactions lock, the newest job of `id` in an `accepted` state
// (Blocked `none_text` otherwise), the exclusive lease of its old registry
// id, and the two paths.
std::expected<ClaimedRemoval, RemovalError> claim_removal(const ApplicationPaths& paths, const storage::Pool& pool,
                                                          std::string_view id,
                                                          std::initializer_list<std::string_view> accepted,
                                                          std::string_view none_text);

struct InstalledSelection {
  distribution::Target target;
  std::vector<std::string> components;
  distribution::Uuid uuid;
};

// The restorable installation job of the removal (Storage when none), its
// target and components (Json) and the removal id as a UUID (Blocked
// "invalid UUID").
std::expected<InstalledSelection, RemovalError> read_installed_selection(const storage::Pool& pool,
                                                                        std::string_view id);

}  // namespace zoq::core::maintenance
