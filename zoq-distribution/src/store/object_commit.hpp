// The steps that plugin and content installs share: room for the inventory,
// the new object's name, the no-replace commit of a stage, and the record
// that names the object with its repositories.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zoq/base/file_system_sync.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/store/installed_object.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::distribution::store_detail {

// The inventory's size total must fit the free space of `objects`; a total
// equal to it is enough. Otherwise Invalid `no_room`.
std::expected<void, DistributionError> require_room(const PackageStore& store, std::span<const FileEntry> inventory,
                                                    const ObjectInstallOptions& options, std::string_view no_room);

// <digest>-<canonical lowercase UUID>
std::expected<std::string, DistributionError> new_object_name(std::string_view digest,
                                                              const ObjectInstallOptions& options);

// Calls the options' hook and the test point of that name.
void reach(const ObjectInstallOptions& options, std::string_view point);

// Flushes the stage's files and directories (one syncfs of its file system
// through `flush`, opened on the stage before its files were written),
// renames it to objects/<name> only when nothing is there (the stage then
// gives up its path), and flushes `objects`. Once renamed, the commit has
// succeeded: a failed flush of `objects` does not undo it.
std::expected<void, DistributionError> commit_stage(const PackageStore& store, StageDirectory& stage,
                                                    const FileSystemFlush& flush, std::string_view name,
                                                    const ObjectInstallOptions& options);

// Points the digest's record at `directory`, with the previous record's
// repositories (none without one) and `repository`.
std::expected<void, DistributionError> record_object(const PackageStore& store, std::string_view digest,
                                                     const std::optional<InstalledObject>& previous,
                                                     std::string_view directory, const std::string& repository);

}  // namespace zoq::distribution::store_detail
