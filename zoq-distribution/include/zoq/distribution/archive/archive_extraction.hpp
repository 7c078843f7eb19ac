// Extracting one signed ZIP archive into a stage so that the stage holds
// exactly the files of an inventory, each with its listed size and SHA-256,
// and nothing else. Engine staging calls it per component; the package store
// calls it per plugin or content package with that package's inventory.
//
// The archive is verified whole (length and SHA-256 against its Target)
// through the descriptor that is then parsed, so the parsed bytes are the
// verified bytes. Then, before any file is written, the structure: entry
// counts against the inventory, byte ranges against the central directory,
// and strict agreement of local headers with central records with no bytes
// unaccounted for. Then each entry in central-directory order: its raw name,
// kind, size and bytes must match the inventory. Files are created
// exclusively in their final place (0644, or 0755 for mode 493) and hashed
// while written; stage directories are 0700. Nothing is written outside
// `stage`. On success every file and directory written is on disk: a few
// files are flushed one by one with their directories, many with one syncfs
// of the stage's file system (its error fails the extraction). A caller that
// flushes the stage's whole file system itself before it publishes the
// stage, through a flush opened before the extraction, may leave the files
// to that flush instead.
//
// Blocking; run on the blocking pool. The caller keeps the archive from
// changing (its VerifiedArchive holds the cache's maintenance lock) and owns
// the stage: on failure the files written so far stay for it to remove.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

enum class ExtractedFiles {
  Flushed,
  // Left to a FileSystemFlush of the stage that the caller opened before the
  // extraction and runs before it publishes the stage.
  FlushedByCaller,
};

// Success when every inventory file was written. Errors: Invalid for a
// refused archive path, structure, entry name, kind or surplus file, and for
// "ZIP archive is missing inventory files"; Integrity (target path) for an
// archive of the wrong length or digest, Integrity (entry name) for a file of
// the wrong size or digest; Zip for the reader's own refusals; Io for file
// system failures and the reader's CRC and size checks.
std::expected<void, DistributionError> extract_archive_into_stage(const Target& archive,
                                                                  std::span<const FileEntry> inventory,
                                                                  const std::filesystem::path& archive_path,
                                                                  const std::filesystem::path& stage,
                                                                  ExtractedFiles flush = ExtractedFiles::Flushed);

}  // namespace zoq::distribution
