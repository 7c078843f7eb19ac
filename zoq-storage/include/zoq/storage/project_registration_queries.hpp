// The writes of the project registry (`projects`): one statement each, every
// one required to change exactly one row (no row is row-not-found), so a lost
// race between two registration commands fails instead of overwriting.
//
// Connection forms run on the caller's connection; pool forms borrow one.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "zoq/storage/pool.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::storage {

// Inserts a project, or refreshes name and engine version of the row with
// this id when it is registered at this very manifest path (a row with this
// id at another path matches nothing). Also registers projects created from
// content packages.
std::expected<ProjectRecord, StorageError> storage_upsert_project(Connection& connection, std::string_view id,
                                                                  std::string_view manifest_path,
                                                                  std::string_view name,
                                                                  std::string_view engine_version);
std::expected<ProjectRecord, StorageError> storage_upsert_project(const Pool& pool, std::string_view id,
                                                                  std::string_view manifest_path,
                                                                  std::string_view name,
                                                                  std::string_view engine_version);

// Moves the row of `id` to a new manifest path, guarded on the path it had.
std::expected<ProjectRecord, StorageError> storage_relocate_project(const Pool& pool, std::string_view manifest_path,
                                                                    std::string_view name,
                                                                    std::string_view engine_version,
                                                                    std::string_view id,
                                                                    std::string_view expected_manifest_path);

std::expected<ProjectRecord, StorageError> storage_set_project_installation(const Pool& pool,
                                                                            std::optional<std::int64_t> installation,
                                                                            std::string_view id);
std::expected<ProjectRecord, StorageError> storage_set_project_favorite(const Pool& pool, bool favorite,
                                                                        std::string_view id);
std::expected<void, StorageError> storage_delete_project(const Pool& pool, std::string_view id);

}  // namespace zoq::storage
