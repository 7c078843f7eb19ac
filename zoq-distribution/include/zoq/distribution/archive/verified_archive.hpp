// Signed archive transfer into the archive cache.
//
// `transfer_signed_archive` brings one signed archive Target into the cache
// and returns a VerifiedArchive: the ".zip" file that has exactly the signed
// length and SHA-256, and a shared hold on the cache's `maintenance.lock` so
// that trimming and quota changes cannot run while it is used. It reuses an
// intact cached ".zip", resumes a ".partial" from its length (an HTTPS range
// request, or the local mirror's file), or streams the whole archive through
// the TUF client's verified read. A ".zip" only ever comes into being by
// renaming a ".partial" that has just been verified.
//
// Admission takes `maintenance.lock` shared, `admission.lock` exclusive and
// the entry lock exclusive, none waiting: one transfer at a time runs in a
// cache, and a second one, in this process or another, fails at once. The
// admission and entry locks are released when the transfer returns.
//
// At most two attempts: an Integrity failure deletes the ".partial" and
// starts again in full; a Trust failure keeps it and resumes after one
// second. Bytes are streamed through one 128 KiB buffer (mirror) or the
// transport's chunks; nothing holds the whole archive.
//
// Threading: blocking (file and network work); run on a worker or blocking
// pool thread. The progress callback runs on that thread after every chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "zoq/base/file_lock.hpp"
#include "zoq/base/io_error.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::distribution {

// Reached after every chunk written to a ".partial", with the target's path
// as subject (zoq/base/test_point.hpp).
inline constexpr std::string_view kArchiveChunkWrittenPoint = "archive.chunk-written";

// (received bytes, total bytes) of the archive being transferred.
using ArchiveProgressCallback = std::function<void(std::uint64_t, std::uint64_t)>;

struct VerifiedArchive {
  Target target;
  std::filesystem::path path;  // <cache>/<sha256>.zip
  LockFile lock;               // maintenance.lock, shared, for as long as this lives
};

struct TransferOptions {
  DownloadStop stop;
  // The free bytes of the cache's volume; statvfs unless a test fills it in.
  std::function<std::expected<std::uint64_t, IoError>(const std::filesystem::path&)> free_bytes;
  std::chrono::milliseconds retry_pause{1000};
};

// Returns once the ".zip" exists and verified. Errors: those of the signed
// target check, the cache (locks, entry checks, quota), "insufficient free
// space for archive", "insufficient free space for a full archive transfer",
// the streaming routines' Trust, Integrity, Invalid and Io errors; Cancelled
// only when `options.stop` fires.
std::expected<VerifiedArchive, DownloadError> transfer_signed_archive(const repository::TrustedRepository& repository,
                                                                      const ArchiveCache& cache, const Target& target,
                                                                      const ArchiveProgressCallback& progress,
                                                                      const TransferOptions& options = {});

}  // namespace zoq::distribution
