/*
 * Measures the archive cache, enforces its byte quota and deletes old entries to make room.
 * Everything starts from a listing that recognises entries by file name alone, so lock files, the
 * quota file and other names are passed over. Reading the usage holds the maintenance lock shared,
 * while trimming and setting the quota hold it exclusively. check_cache_quota and
 * summarize_cache_entries take no lock of their own, so a caller that needs a steady view must
 * already hold it.
 */
#include "zoq/distribution/archive/cache_usage.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/bounded_read.hpp"
#include "zoq/base/directory_names.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"

namespace zoq::distribution {

namespace {

constexpr std::string_view kSizeOverflow = "cache size overflow";
// Room for every valid text: the largest 64-bit number has 20 digits and "unlimited" has 9
// letters. A text that fills all 32 bytes fails the checks in read_cache_quota.
constexpr std::size_t kQuotaReadLimit = 32;

// True for an empty text, so the length must be checked separately; the callers here pass exactly
// 64 characters.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The entry kind a name stands for, or nullopt for every other name.
std::optional<bool> entry_name_partial(std::string_view name) {
  // The lengths are 64 digits plus ".zip" (68) or ".partial" (72). Fixing the total length leaves
  // no room for characters between digest and suffix.
  if (name.size() == 68 && name.ends_with(".zip") && is_lower_hex(name.substr(0, 64))) return false;
  if (name.size() == 72 && name.ends_with(".partial") && is_lower_hex(name.substr(0, 64))) return true;
  return std::nullopt;
}

std::expected<std::uint64_t, DistributionError> checked_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the remaining room instead of adding first, since an unsigned sum would wrap to
  // a small number and pass unnoticed.
  ZOQ_TRY(ensure_metadata(a <= std::numeric_limits<std::uint64_t>::max() - b, kSizeOverflow));
  return a + b;
}

struct Totals {
  std::uint64_t archive_bytes = 0, partial_bytes = 0, archive_count = 0, partial_count = 0;
};

// Finished and partial files are summed apart, each with its own overflow check. Callers that need
// the overall size add the two with checked_add again.
std::expected<Totals, DistributionError> total_entries(const std::vector<CacheEntry>& entries) {
  Totals totals;
  for (const auto& entry : entries) {
    if (entry.partial) {
      totals.partial_bytes = ZOQ_TRY(checked_add(totals.partial_bytes, entry.size));
      ++totals.partial_count;
    } else {
      totals.archive_bytes = ZOQ_TRY(checked_add(totals.archive_bytes, entry.size));
      ++totals.archive_count;
    }
  }
  return totals;
}

bool older(const timespec& a, const timespec& b) {
  // Nanoseconds decide only within the same second. Equal times are older in neither direction,
  // which the sort in trim_archive_cache needs to reach its tie-break.
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

}  // namespace

std::string cache_usage_to_json(const CacheUsage& usage) {
  // Doubled braces are fmt's way to print a single one. A cache without a quota gets a bare null,
  // not a number or a quoted string.
  return fmt::format(R"({{"archive_bytes":{},"partial_bytes":{},"archive_count":{},"partial_count":{},"maximum_bytes":{}}})",
                     usage.archive_bytes, usage.partial_bytes, usage.archive_count, usage.partial_count,
                     usage.maximum_bytes ? fmt::format("{}", *usage.maximum_bytes) : std::string("null"));
}

std::expected<std::vector<CacheEntry>, DistributionError> list_cache_entries(const ArchiveCache& cache) {
  std::vector<CacheEntry> entries;
  // The callback can only say whether to go on, so it leaves its own error here and returns false.
  // Errors of the directory walk itself come back through `read`.
  std::optional<DistributionError> failure;
  auto read = for_each_directory_name(cache.path, [&](std::string_view name, const DirectoryCursor& directory) {
    const auto partial = entry_name_partial(name);
    if (!partial) return true;
    // Tested before the entry is added, so a cache holding exactly the limit is listed and one
    // more entry fails the whole listing.
    if (entries.size() == kCacheEntryLimit) {
      failure = DistributionError::invalid("archive cache entry limit exceeded");
      return false;
    }
    // Looked up through the directory being read and without following links, so a link with an
    // entry's name is an error, not an archive.
    auto status = directory.metadata_no_follow(name);
    if (!status) {
      failure = DistributionError(std::move(status.error()));
      return false;
    }
    if (!*status) return true;  // vanished since the directory was read
    if ((*status)->type != FileType::Regular) {
      failure = DistributionError::invalid("cache entry is not a regular file");
      return false;
    }
    CacheEntry entry;
    entry.path = cache.path / name;
    entry.sha256 = std::string(name.substr(0, 64));
    entry.size = (*status)->size;
    entry.modified = (*status)->modified;
    entry.partial = *partial;
    entries.push_back(std::move(entry));
    return true;
  });
  if (!read) return std::unexpected(DistributionError(std::move(read.error())));
  if (failure) return std::unexpected(std::move(*failure));
  return entries;
}

// An empty result means no limit, whether the quota file is absent or says "unlimited". A file
// with any other text that is not a plain number is an error, so damage is not read as "no limit".
std::expected<std::optional<std::uint64_t>, DistributionError> read_cache_quota(const ArchiveCache& cache) {
  const auto path = cache.path / kQuotaFileName;
  const bool present = ZOQ_TRY(check_cache_entry(path));
  if (!present) return std::optional<std::uint64_t>{};
  const std::string text = ZOQ_TRY(read_file_prefix(path, kQuotaReadLimit));
  if (!is_valid_utf8(text)) {
    return std::unexpected(DistributionError(IoError::custom(IoErrorKind::Other, "stream did not contain valid UTF-8")));
  }
  if (text == "unlimited") return std::optional<std::uint64_t>{};
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "100" followed by a line break is refused. A number too
  // large for 64 bits sets `error`.
  const bool parsed = error == std::errc() && end == text.data() + text.size();
  // Printing the value back must give the same text, which leaves one spelling per number: "007"
  // parses as 7, prints as "7" and is refused.
  ZOQ_TRY(ensure_metadata(parsed && fmt::format("{}", value) == text, "invalid cache quota"));
  return std::optional<std::uint64_t>(value);
}

// Partial files count towards the quota as well as finished ones. With a quota of 100 and 70 bytes
// present, a request for 30 passes and one for 31 fails.
std::expected<void, DistributionError> check_cache_quota(const ArchiveCache& cache, std::uint64_t requested) {
  const auto quota = ZOQ_TRY(read_cache_quota(cache));
  // Without a quota the directory is not listed at all, so an unreadable entry cannot fail the
  // check.
  if (!quota) return {};
  const auto entries = ZOQ_TRY(list_cache_entries(cache));
  const auto totals = ZOQ_TRY(total_entries(entries));
  const std::uint64_t present = ZOQ_TRY(checked_add(totals.archive_bytes, totals.partial_bytes));
  const std::uint64_t wanted = ZOQ_TRY(checked_add(present, requested));
  return ensure_metadata(wanted <= *quota, "cache quota exceeded; trim unused archives or increase the quota");
}

std::expected<CacheUsage, DistributionError> summarize_cache_entries(const ArchiveCache& cache) {
  const auto entries = ZOQ_TRY(list_cache_entries(cache));
  const auto totals = ZOQ_TRY(total_entries(entries));
  CacheUsage usage{totals.archive_bytes, totals.partial_bytes, totals.archive_count, totals.partial_count, {}};
  usage.maximum_bytes = ZOQ_TRY(read_cache_quota(cache));
  return usage;
}

std::expected<CacheUsage, DistributionError> read_cache_usage(const ArchiveCache& cache) {
  // Not used by name, but it must live until the function returns: its scope keeps the lock while
  // the entries are counted.
  const LockFile maintenance = ZOQ_TRY(lock_cache_maintenance(cache, false));
  return summarize_cache_entries(cache);
}

// Deletes entries until the total is at most `target_bytes`; 0 therefore removes every listed
// entry that has a size. The quota is only validated, not used as the target.
std::expected<CacheUsage, DistributionError> trim_archive_cache(const ArchiveCache& cache,
                                                                std::uint64_t target_bytes) {
  const LockFile maintenance = ZOQ_TRY(lock_cache_maintenance(cache, true));
  auto entries = ZOQ_TRY(list_cache_entries(cache));
  const auto totals = ZOQ_TRY(total_entries(entries));
  std::uint64_t remaining = ZOQ_TRY(checked_add(totals.archive_bytes, totals.partial_bytes));
  ZOQ_TRY(read_cache_quota(cache));  // an invalid quota stops the trim before anything is deleted
  std::stable_sort(entries.begin(), entries.end(), [](const CacheEntry& a, const CacheEntry& b) {
    // Partial files go first, whatever their age, then the entries with the oldest modification
    // times.
    if (a.partial != b.partial) return a.partial;
    if (older(a.modified, b.modified)) return true;
    if (older(b.modified, a.modified)) return false;
    return a.sha256 < b.sha256;  // one directory, one kind: the file-name order
  });
  for (const auto& entry : entries) {
    if (remaining <= target_bytes) break;
    // An entry whose lock cannot be taken ends the trim with an error; entries deleted before it
    // stay deleted.
    const LockFile held = ZOQ_TRY(lock_cache_entry(cache, entry.sha256));
    // Looked at again under the entry's lock, because the listing was made before that lock was
    // held and the file may be gone.
    const bool present = ZOQ_TRY(check_cache_entry(entry.path));
    if (present) {
      ZOQ_TRY(remove_file(entry.path));
      remaining -= std::min(remaining, entry.size);
    }
  }
  // Counts the directory afresh, so the result shows what is on disk and not the running estimate.
  return summarize_cache_entries(cache);
}

// Stores the limit and returns the usage under it. A quota below the present size is accepted and
// deletes nothing; check_cache_quota then refuses requests until the cache is trimmed.
std::expected<CacheUsage, DistributionError> set_cache_quota(const ArchiveCache& cache,
                                                             std::optional<std::uint64_t> quota) {
  const LockFile maintenance = ZOQ_TRY(lock_cache_maintenance(cache, true));
  const auto path = cache.path / kQuotaFileName;
  ZOQ_TRY(check_cache_entry(path));
  // Written without a line break, because read_cache_quota accepts only the exact text. The file
  // is replaced as a whole, so a reader does not meet a half-written number.
  ZOQ_TRY(atomic_replace_file(path, quota ? fmt::format("{}", *quota) : std::string("unlimited")));
  return summarize_cache_entries(cache);
}

}  // namespace zoq::distribution
