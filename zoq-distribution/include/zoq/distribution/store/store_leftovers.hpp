// What a killed install or collection leaves in the store and nothing else
// would ever remove: stages in `objects`, temporary record files in
// `inventory`, and lease files whose object is neither in `objects` nor in
// `trash` (a commit that never happened, a collection cut short after its
// deletion). They cost disk and count toward the maintenance's inspection
// limit.
//
// Only under the exclusive maintenance lock: every install runs while its
// caller holds that lock shared, so holding it exclusively proves that no
// stage, temporary record or fresh lease belongs to a running install.
// Blocking.
#pragma once

#include <expected>

#include "zoq/base/file_lock.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

// Whether `name` has the form of a plugin or content stage.
bool is_store_stage_name(std::string_view name);

// Removes the leftovers above. A lease that a process still holds open is
// left. `exclusive` is the caller's exclusive maintenance lock, asked for
// only as proof. Listing and removal failures are `Io`.
std::expected<void, DistributionError> store_remove_leftovers(const PackageStore& store, const LockFile& exclusive);

}  // namespace zoq::distribution
