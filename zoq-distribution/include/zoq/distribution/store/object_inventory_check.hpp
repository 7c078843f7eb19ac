// Proof that a directory tree holds exactly a package's inventory and its
// metadata files: every listed file with its listed size and SHA-256, nothing
// unlisted (empty directories included), no link, FIFO or device anywhere,
// and no file where a directory belongs. Runs on a staged plugin object
// before its commit and on installed objects whenever they are reused or
// verified.
//
// Each listed file is read once in 64 KiB pieces, many files at once on the
// blocking pool; of several faulty listed files the first in inventory order
// is reported. Metadata files are only
// required to exist (their callers check their digests). Which of several
// faults is reported follows the directory's listing order. Nothing on disk
// changes. Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

std::expected<void, DistributionError> store_check_object_inventory(const std::filesystem::path& root,
                                                                    std::span<const FileEntry> inventory,
                                                                    std::span<const std::string> metadata);

}  // namespace zoq::distribution
