// The archive cache's entries, quota, usage and trimming.
//
// Entries are only `<sha256>.zip` and `<sha256>.partial` names (lowercase
// hex); lock files, `quota`, temporary files and any other name are never
// counted or trimmed. A listing accepts at most 100,000 entries.
//
// The quota file holds exactly `unlimited` or the canonical decimal form of
// an unsigned 64-bit number (no sign, no leading zero, no whitespace or line
// end); anything else is "invalid cache quota" and blocks every quota check,
// usage read and trim until a new quota is set. Nothing repairs itself.
//
// `check_cache_quota` and `summarize_cache_entries` take no lock: their
// callers hold `maintenance.lock`. The others take it as they say.
// Blocking; run the usage read, trim and quota change on the blocking pool.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zoq/distribution/archive/archive_cache.hpp"

namespace zoq::distribution {

inline constexpr std::size_t kCacheEntryLimit = 100'000;

struct CacheEntry {
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t size = 0;
  timespec modified{};
  bool partial = false;
};

struct CacheUsage {
  std::uint64_t archive_bytes = 0;
  std::uint64_t partial_bytes = 0;
  std::uint64_t archive_count = 0;
  std::uint64_t partial_count = 0;
  std::optional<std::uint64_t> maximum_bytes;
  friend bool operator==(const CacheUsage&, const CacheUsage&) = default;
};

// Compact JSON with the keys archive_bytes, partial_bytes, archive_count,
// partial_count, maximum_bytes (number or null), in this order.
std::string cache_usage_to_json(const CacheUsage& usage);

// The entries in directory order. Errors: Io; entry check errors (a
// directory or link at an entry name stops the listing); "archive cache entry
// limit exceeded" on the 100,001st entry.
std::expected<std::vector<CacheEntry>, DistributionError> list_cache_entries(const ArchiveCache& cache);

// The quota, or nullopt for none (no file, or `unlimited`). Errors: entry
// check errors; Io (invalid UTF-8 included); "invalid cache quota".
std::expected<std::optional<std::uint64_t>, DistributionError> read_cache_quota(const ArchiveCache& cache);

// Whether the cache may grow by `requested` bytes; lists only when a quota is
// set; a total equal to the quota passes. Errors: quota and listing errors;
// "cache size overflow"; "cache quota exceeded; trim unused archives or
// increase the quota".
std::expected<void, DistributionError> check_cache_quota(const ArchiveCache& cache, std::uint64_t requested);

// Sums and counts of the listed entries, with the quota. Errors: listing and
// quota errors; "cache size overflow".
std::expected<CacheUsage, DistributionError> summarize_cache_entries(const ArchiveCache& cache);
// summarize_cache_entries under `maintenance.lock` shared.
std::expected<CacheUsage, DistributionError> read_cache_usage(const ArchiveCache& cache);

// Under `maintenance.lock` exclusive, deletes entries (every `.partial`
// before any `.zip`, older last-write first, then by name) until the total is
// at most `target_bytes`, each under its entry lock; returns the usage after.
// A held entry lock fails the trim and keeps the deletions made before it.
std::expected<CacheUsage, DistributionError> trim_archive_cache(const ArchiveCache& cache, std::uint64_t target_bytes);

// Under `maintenance.lock` exclusive, replaces `quota` atomically with the
// digits of `quota`, or `unlimited` when absent (the file is never deleted);
// returns the usage after. A failed write keeps the old quota.
std::expected<CacheUsage, DistributionError> set_cache_quota(const ArchiveCache& cache,
                                                             std::optional<std::uint64_t> quota);

}  // namespace zoq::distribution
