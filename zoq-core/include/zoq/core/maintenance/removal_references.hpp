// Whether anything registered still refers to a tree about to be removed:
// another installation's binary directory or SDK root inside it, or a project
// associated with the installation or whose manifest lies inside it.
//
// Reads the database and canonicalises paths; waits on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "zoq/core/removal_error.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::maintenance {

// Success, Blocked "another registered engine refers to this tree" or
// "project {} still references this installation", or Storage.
std::expected<void, RemovalError> check_removal_tree_unreferenced(const storage::Pool& pool,
                                                                  const std::filesystem::path& tree,
                                                                  std::int64_t registry_id);

}  // namespace zoq::core::maintenance
