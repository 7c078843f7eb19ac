// What a store installation lets its caller fill in: the free-space query
// (statvfs of `objects` unless a test says otherwise), the new object's UUID
// (a fresh version 4 one unless given) and a call at named points of the
// installation, so a test can stop a process exactly there. The same points
// are test points (zoq/base/test_point.hpp) for the kill harness.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "zoq/base/io_error.hpp"
#include "zoq/distribution/install/staged_release.hpp"
#include "zoq/distribution/metadata/uuid.hpp"

namespace zoq::distribution {

// The payload is extracted into the stage.
inline constexpr std::string_view kStoreStagedPoint = "store.staged";
// The new object's lease file exists; the stage is not committed.
inline constexpr std::string_view kStoreLeaseWrittenPoint = "store.lease-written";
// The object is under its final name and the record does not name it yet.
inline constexpr std::string_view kStoreCommittedPoint = "store.committed";
// The record's temporary file is flushed and not yet renamed over the record.
inline constexpr std::string_view kStoreRecordStagedPoint = "store.record-staged";

struct ObjectInstallOptions {
  FreeSpaceQuery free_space;
  std::function<std::expected<Uuid, IoError>()> new_uuid;
  std::function<void(std::string_view point)> reached;
};

}  // namespace zoq::distribution
