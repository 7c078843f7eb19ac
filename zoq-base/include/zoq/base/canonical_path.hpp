// Canonical paths: absolute, with every link and "."/".." resolved by the
// operating system (realpath), the form registries store and compare.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/io_error.hpp"

namespace zoq {

// The canonical form of an existing `path`, or the resolution's OS error
// (for instance ENOENT for a missing component).
std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path);

}  // namespace zoq
