// An object's lease: proof that no engine host uses an installed object.
// Hosts hold the object's lease file (leases/<object directory name>) open;
// the maintenance takes the lease before it moves the object to trash and
// keeps the handle until the object is deleted. Taking it never waits.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "zoq/base/file_lease.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

// nullopt for a missing lease file (a legacy object) and for one another
// process holds open; the held lease otherwise. A lease path that is a
// directory, link or special file: Invalid "unexpected local plugin path
// type: " + path.
std::expected<std::optional<FileLease>, DistributionError> try_take_object_lease(const std::filesystem::path& path);
// The same, skipping the directories that `checked` holds.
std::expected<std::optional<FileLease>, DistributionError> try_take_object_lease(const std::filesystem::path& path,
                                                                                CheckedDirectories& checked);
// The same for the lease file `name` below the open leases directory.
std::expected<std::optional<FileLease>, DistributionError> try_take_object_lease(const CheckedDirectory& leases,
                                                                                std::string_view name);

}  // namespace zoq::distribution
