// Canonicalisation by the operating system: the absolute path with every link,
// "." and ".." resolved (realpath), as the registries store build and project
// paths. Safe from any thread; blocking.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/io_error.hpp"

namespace zoq {

// The canonical form of an existing path, or the operating-system error
// (not found, permission denied, a loop of links, ...).
std::expected<std::filesystem::path, IoError> canonicalize(const std::filesystem::path& path);

}  // namespace zoq
