/*
 * Gets one signed archive into the cache and returns it verified, together with the maintenance
 * lock. A ".zip" with the right hash is used at once; otherwise a ".partial" is resumed or started
 * afresh, hashed as a whole and renamed. At most two attempts run, and the kind of failure decides
 * whether the partial file survives for the next. Locks are taken before the archive files are
 * examined, in the order maintenance, admission, entry.
 */
#include "zoq/distribution/archive/verified_archive.hpp"

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/distribution/archive/signed_archive_stream.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"

namespace zoq::distribution {

namespace {

struct EntryFiles {
  std::filesystem::path zip;
  std::filesystem::path partial;
};

// A missing partial counts as 0 bytes, which leads to a full transfer.
std::expected<std::uint64_t, DistributionError> partial_length(const std::filesystem::path& partial) {
  const bool present = ZOQ_TRY(check_cache_entry(partial));
  if (!present) return 0;
  const auto metadata = ZOQ_TRY(metadata_no_follow(partial));
  return metadata ? metadata->size : 0;
}

std::expected<void, DistributionError> require_free_space(const TransferOptions& options, const ArchiveCache& cache,
                                                          std::uint64_t bytes, std::string_view message) {
  const std::uint64_t free =
      ZOQ_TRY(options.free_bytes ? options.free_bytes(cache.path) : free_bytes_for_user(cache.path));
  return ensure_metadata(bytes <= free, message);
}

enum class Next { Return, Retry };

}  // namespace

std::expected<VerifiedArchive, DownloadError> transfer_signed_archive(const repository::TrustedRepository& repository,
                                                                      const ArchiveCache& cache, const Target& target,
                                                                      const ArchiveProgressCallback& progress,
                                                                      const TransferOptions& options) {
  const auto report = [&](std::uint64_t received) {
    if (progress) progress(received, target.size);
  };
  ZOQ_TRY(repository::require_signed_target(repository, target));
  ZOQ_TRY(validate_archive_sha256(target.sha256));
  LockFile maintenance = ZOQ_TRY(lock_cache_maintenance(cache, false));
  const LockFile admission = ZOQ_TRY(lock_cache_file(cache, kAdmissionLockName, true));
  const LockFile entry = ZOQ_TRY(lock_cache_entry(cache, target.sha256));
  const EntryFiles files{cache.path / (target.sha256 + ".zip"), cache.path / (target.sha256 + ".partial")};
  // Moves the maintenance lock into the result, so it can run only once; each use returns
  // immediately. The other two locks stay local and end with the function.
  const auto verified = [&]() { return VerifiedArchive{target, files.zip, std::move(maintenance)}; };

  const bool archive_verified = ZOQ_TRY(sha256_cache_entry(files.zip, target, options.stop));
  if (archive_verified) {
    const bool partial_present = ZOQ_TRY(check_cache_entry(files.partial));
    if (partial_present) ZOQ_TRY(remove_file(files.partial));
    report(target.size);
    // Recent use moves the archive to the back of the trim order; a failed
    // touch only costs that.
    (void)touch_cache_entry(StreamFile::open(files.zip, StreamOpen::WriteExisting));
    return verified();
  }
  // Not verified can mean missing or wrong content; wrong content is removed before its
  // replacement is fetched.
  const bool archive_present = ZOQ_TRY(check_cache_entry(files.zip));
  if (archive_present) ZOQ_TRY(remove_file(files.zip));

  for (int attempt = 0; attempt < 2; ++attempt) {
    if (options.stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
    std::uint64_t present = ZOQ_TRY(partial_length(files.partial));
    // A partial of full length cannot be resumed, but it may be a finished transfer that was never
    // renamed, so it is hashed before being given up.
    if (present >= target.size) {
      const bool partial_verified = ZOQ_TRY(sha256_cache_entry(files.partial, target, options.stop));
      if (partial_verified) {
        ZOQ_TRY(rename_replacing_synced(files.partial, files.zip));
        report(target.size);
        return verified();
      }
      ZOQ_TRY(remove_file(files.partial));
      present = 0;
    }
    // Bytes already on disk are not counted twice: a 100-byte target with 60 present needs room
    // for 40. The branch above leaves present no larger than the size, so this cannot wrap.
    const std::uint64_t remaining = target.size - present;
    ZOQ_TRY(check_cache_quota(cache, remaining));
    ZOQ_TRY(require_free_space(options, cache, remaining, "insufficient free space for archive"));

    std::expected<void, DownloadError> outcome;
    bool streamed = false;
    if (present > 0) {
      StreamFile file = ZOQ_TRY(StreamFile::open(files.partial, StreamOpen::AppendExisting));
      auto resumed = resume_signed_archive(repository, target, present, file, progress, options.stop);
      // Closes the append handle before the partial is removed or hashed below.
      file = StreamFile();
      if (!resumed) {
        outcome = std::unexpected(std::move(resumed.error()));
        // Set on failure too: it means that no full transfer should follow in this attempt.
        streamed = true;
      } else if (*resumed) {
        streamed = true;
      } else {
        // No range was available, so the old bytes go first and the full size is then checked
        // against quota and free space.
        ZOQ_TRY(remove_file(files.partial));
        ZOQ_TRY(check_cache_quota(cache, target.size));
        ZOQ_TRY(require_free_space(options, cache, target.size, "insufficient free space for a full archive transfer"));
      }
    }
    if (!streamed) {
      StreamFile file = ZOQ_TRY(StreamFile::open(files.partial, StreamOpen::CreateTruncate));
      outcome = stream_signed_archive(repository, target, file, progress, options.stop);
    }

    if (outcome) {
      // A resume has checked only the length, so this hash also covers the bytes kept from
      // earlier. On a mismatch the partial is deleted and a remaining attempt starts from zero.
      const bool partial_verified = ZOQ_TRY(sha256_cache_entry(files.partial, target, options.stop));
      if (partial_verified) {
        ZOQ_TRY(rename_replacing_synced(files.partial, files.zip));
        return verified();
      }
      ZOQ_TRY(remove_file(files.partial));
      continue;
    }
    DownloadError failure = std::move(outcome.error());
    // A cancelled transfer leaves its partial in place, and a later call can resume from it.
    if (failure.cancelled()) return std::unexpected(std::move(failure));
    const auto kind = failure.error().kind();
    if (kind == DistributionError::Kind::Integrity) {
      ZOQ_TRY(remove_file(files.partial));
      continue;
    }
    if (kind == DistributionError::Kind::Trust && attempt == 0) {
      // The ".partial" stays: the second attempt resumes from it.
      if (options.stop.wait(options.retry_pause)) return std::unexpected(DownloadError(Cancelled{}));
      continue;
    }
    // A shorter partial is kept for a later call; one at or beyond the full size has nothing left
    // to resume.
    if (const auto left = metadata_no_follow(files.partial); left && *left && (*left)->size >= target.size) {
      ZOQ_TRY(remove_file(files.partial));
    }
    return std::unexpected(std::move(failure));
  }
  // Reached when the second attempt also ended with content that does not match the target.
  return std::unexpected(DistributionError::integrity(target.path));
}

}  // namespace zoq::distribution
