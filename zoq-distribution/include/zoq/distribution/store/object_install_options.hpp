// What a store installation lets its caller fill in: the free-space query
// (statvfs of `objects` unless a test says otherwise), the new object's UUID
// (a fresh version 4 one unless given) and a call at named points of the
// installation, so a test can stop a process exactly there.
//
// Points: "committed" -- the object is under its final name and the record
// does not name it yet.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "zoq/base/io_error.hpp"
#include "zoq/distribution/install/staged_release.hpp"
#include "zoq/distribution/metadata/uuid.hpp"

namespace zoq::distribution {

struct ObjectInstallOptions {
  FreeSpaceQuery free_space;
  std::function<std::expected<Uuid, IoError>()> new_uuid;
  std::function<void(std::string_view point)> reached;
};

}  // namespace zoq::distribution
