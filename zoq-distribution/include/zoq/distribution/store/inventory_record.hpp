// The InstalledObject record of one digest (inventory/<digest>.json): which
// object directory is the current copy and which repositories vouched for it.
// On disk it is compact JSON {"directory":..,"repositories":[..ascending..]},
// replaced atomically (a ".tmp" file flushed, then renamed over the record),
// so a reader sees the old record or the new one.
//
// A digest is installed when its record parses, names a well-formed object
// and that object exists; authenticated when its repositories are not empty.
//
// Blocking; safe from any thread. Writers hold the digest's install lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/store/installed_object.hpp"
#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution {

// The record's exact bytes.
std::string installed_object_json(const InstalledObject& record);

// Errors: Invalid "invalid package digest" (before any file is touched); the
// record's read and strict parse errors (limit 65,536); Invalid "invalid
// package store object identity". No record, or a record whose object is
// missing: nullopt.
std::expected<std::optional<InstalledObject>, DistributionError> store_find_installed_object(const PackageStore& store,
                                                                                             std::string_view digest);
// The same, skipping the directories that `checked` holds.
std::expected<std::optional<InstalledObject>, DistributionError> store_find_installed_object(
    const PackageStore& store, std::string_view digest, CheckedDirectories& checked);
// The record of `digest` read relative to the open inventory directory, with
// the same errors, but whether the object it names exists is not asked: for
// a caller that holds that object open already.
std::expected<std::optional<InstalledObject>, DistributionError> read_installed_object_record(
    const CheckedDirectory& inventory, std::string_view digest);
std::expected<bool, DistributionError> store_has_authenticated_object(const PackageStore& store,
                                                                      std::string_view digest);

// Replaces inventory/<digest>.json; a failure leaves the old record intact
// and no temporary file behind.
std::expected<void, DistributionError> store_write_inventory_record(const PackageStore& store, std::string_view digest,
                                                                    const InstalledObject& record);

}  // namespace zoq::distribution
