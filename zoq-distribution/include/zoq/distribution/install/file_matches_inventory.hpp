// Whether one file on disk is exactly an inventory entry: its length and
// SHA-256, read in 64 KiB pieces. Tree audits call it for every inventory
// file of an installation, the package store for every file of an object.
//
// The file is opened without following a final link and without waiting on
// a FIFO; anything but a regular file is an Integrity failure of the entry
// (an empty FIFO must not pass for an empty file). Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

// Success when the file matches. Errors: Io when it cannot be opened or
// read; Integrity (entry path) for another kind of file, length or digest.
std::expected<void, DistributionError> file_matches_inventory(const std::filesystem::path& path,
                                                              const FileEntry& entry);

}  // namespace zoq::distribution
