/*
 * Checks how the cache counts its entries, applies a byte quota and trims down to a limit. The
 * fixture writes entries of chosen size and age into a fresh cache, which makes sums and deletion
 * order predictable to the byte. Usage, quota check and trim read the same directory and quota
 * file, so several tests make one bad quota or entry and expect the operations that depend on it
 * to fail alike. Trimming deletes entries but leaves their lock files behind.
 */
#include "zoq/distribution/archive/cache_usage.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/outcome.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::outcome;

constexpr std::string_view kInvalidQuota = "invalid distribution metadata: invalid cache quota";
constexpr std::string_view kQuotaExceeded =
    "invalid distribution metadata: cache quota exceeded; trim unused archives or increase the quota";

class CacheUsageTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_ = *open_archive_cache_under(home_.path()); }

  // Writes entry `<c * 64>.<suffix>` of `size` bytes with last-write second `when`.
  fs::path entry(char c, std::string_view suffix, std::size_t size, long when = 1'000'000) {
    const auto path = cache_.path / fmt::format("{}.{}", std::string(64, c), suffix);
    write_file(path, std::string(size, 'x'));
    // Set after the write, which would otherwise move the time to now. The nanoseconds are zero,
    // so two entries given the same second are truly equal in age.
    const timespec times[2] = {{when, 0}, {when, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    return path;
  }
  void quota_text(std::string_view text) { write_file(cache_.path / "quota", text); }
  // Lists every name in the directory, lock and quota files included, sorted because directory
  // order is unspecified.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(cache_.path)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir home_;
  ArchiveCache cache_;
};

TEST_F(CacheUsageTest, UsageCountsOnlyEntryNamesAndWritesItsJsonInOrder) {
  entry('a', "zip", 10);
  entry('b', "zip", 20);
  entry('c', "partial", 5);
  // Near misses of an entry name: uppercase digits, a suffix after .zip, 63 digits, a lock, a
  // letter outside hex, and files unrelated to any digest.
  for (const std::string& ignored :
       {std::string(64, 'A') + ".zip", std::string(64, 'a') + ".zip.old", std::string(63, 'a') + ".zip",
        std::string(64, 'd') + ".lock", std::string(64, 'g') + ".partial", std::string("maintenance.lock"), std::string("admission.lock"),
        std::string(".tmpAbC123"), std::string("notes.txt")}) {
    write_file(cache_.path / ignored, "ignored bytes");
  }
  const auto usage = read_cache_usage(cache_);
  ASSERT_TRUE(usage) << outcome(usage);
  // The archives add up to 10 + 20 bytes and the partial to 5; without a quota file the maximum is
  // empty.
  EXPECT_EQ(*usage, (CacheUsage{30, 5, 2, 1, std::nullopt}));
  EXPECT_EQ(cache_usage_to_json(*usage),
            R"({"archive_bytes":30,"partial_bytes":5,"archive_count":2,"partial_count":1,"maximum_bytes":null})");
  auto listed = *list_cache_entries(cache_);
  ASSERT_EQ(listed.size(), 3u);
  // Searched for rather than indexed, since the listing promises no order here.
  const auto partial = std::find_if(listed.begin(), listed.end(), [](const CacheEntry& e) { return e.partial; });
  EXPECT_EQ(partial->sha256, std::string(64, 'c'));
  EXPECT_EQ(partial->size, 5u);
  EXPECT_EQ(partial->modified.tv_sec, 1'000'000);
  // Trimming never touches what it does not count.
  EXPECT_EQ(trim_archive_cache(cache_, 0)->archive_count, 0u);
  // The three deleted entries each leave a lock file. The maintenance and admission locks are
  // already among the nine, so using them adds no name.
  EXPECT_EQ(names().size(), 12u);  // the ignored nine and three entry locks
}

TEST_F(CacheUsageTest, QuotaTextIsUnlimitedOrACanonicalNumber) {
  // Present so that the loop can show a trim to 0 deleting nothing while the quota is unreadable.
  entry('a', "zip", 7);
  struct Case {
    std::string text;
    std::string read;  // "none", a number, or the error
  };
  // The largest accepted number is 2^64 - 1, and one more is refused rather than wrapped. Signs,
  // leading zeros, blanks and a final newline are refused too, so a quota edited by hand with a
  // trailing newline does not count.
  const std::vector<Case> cases{
      {"unlimited", "none"},
      {"0", "0"},
      {"7", "7"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", std::string(kInvalidQuota)},
      {"+5", std::string(kInvalidQuota)},
      {"-5", std::string(kInvalidQuota)},
      {"05", std::string(kInvalidQuota)},
      {" 5", std::string(kInvalidQuota)},
      {"5\n", std::string(kInvalidQuota)},
      {"", std::string(kInvalidQuota)},
      {"Unlimited", std::string(kInvalidQuota)},
      {"5 with a long tail past the thirty-two bytes", std::string(kInvalidQuota)},
      {"\xff", "distribution I/O: stream did not contain valid UTF-8"},
      // Byte 32 cuts a two-byte character.
      {std::string(31, '1') + "\xc3\xa9", "distribution I/O: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    quota_text(c.text);
    const auto quota = read_cache_quota(cache_);
    // Three outcomes are folded into one text: an error gives its message, an engaged optional its
    // number, and an empty optional means no limit.
    const std::string got = !quota ? quota.error().display() : *quota ? fmt::format("{}", **quota) : "none";
    EXPECT_EQ(got, c.read) << c.text;
    if (!quota) {
      // An invalid quota blocks every check, usage read and trim alike.
      EXPECT_EQ(outcome(check_cache_quota(cache_, 0)), c.read);
      EXPECT_EQ(outcome(read_cache_usage(cache_)), c.read);
      EXPECT_EQ(outcome(trim_archive_cache(cache_, 0)), c.read);
      EXPECT_TRUE(fs::exists(cache_.path / (std::string(64, 'a') + ".zip")));
    }
  }
}

TEST_F(CacheUsageTest, QuotaAdmitsUpToExactlyItsBytes) {
  EXPECT_TRUE(check_cache_quota(cache_, UINT64_MAX));  // no file: no limit, no listing
  quota_text("0");
  // A quota of 0 still admits a request for 0 bytes.
  EXPECT_TRUE(check_cache_quota(cache_, 0));
  EXPECT_EQ(outcome(check_cache_quota(cache_, 1)), kQuotaExceeded);
  entry('a', "zip", 60);
  entry('b', "partial", 30);
  quota_text("100");
  // The archive and the partial use 60 + 30 = 90 bytes, so 10 more reach the quota of 100 exactly
  // and 11 pass it.
  EXPECT_TRUE(check_cache_quota(cache_, 10));
  EXPECT_EQ(outcome(check_cache_quota(cache_, 11)), kQuotaExceeded);
  quota_text("18446744073709551615");
  // The 90 bytes in use push this sum 40 past the largest 64-bit value. Unchecked, it would wrap
  // to 39 and be admitted, so it has to be reported as an overflow.
  EXPECT_EQ(outcome(check_cache_quota(cache_, UINT64_MAX - 50)), "invalid distribution metadata: cache size overflow");
  // A directory at an entry name blocks the check once a quota is set.
  fs::create_directory(cache_.path / (std::string(64, 'f') + ".zip"));
  EXPECT_EQ(outcome(check_cache_quota(cache_, 0)), "invalid distribution metadata: cache entry is not a regular file");
}

TEST_F(CacheUsageTest, SettingTheQuotaReplacesTheFileAndClearingWritesUnlimited) {
  entry('a', "zip", 3);
  auto usage = set_cache_quota(cache_, 1234);
  ASSERT_TRUE(usage) << outcome(usage);
  EXPECT_EQ(usage->maximum_bytes, 1234u);
  EXPECT_EQ(read_file(cache_.path / "quota"), "1234");
  usage = set_cache_quota(cache_, std::nullopt);
  EXPECT_EQ(usage->maximum_bytes, std::nullopt);
  EXPECT_EQ(read_file(cache_.path / "quota"), "unlimited");
  // A replacement that goes through a temporary file must not leave it behind.
  for (const auto& name : names()) EXPECT_FALSE(name.starts_with(".tmp")) << name;

  // Refused at once while anything holds the cache shared (a transfer, a
  // verified archive, a usage read); the old quota stays.
  auto held = lock_cache_maintenance(cache_, false);
  EXPECT_EQ(outcome(set_cache_quota(cache_, 1)), "distribution I/O: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(outcome(trim_archive_cache(cache_, 0)), "distribution I/O: Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(read_file(cache_.path / "quota"), "unlimited");
  // The refused trim to 0 must not have deleted anything before it failed.
  EXPECT_TRUE(fs::exists(cache_.path / (std::string(64, 'a') + ".zip")));
}

TEST_F(CacheUsageTest, TrimDeletesPartialsFirstThenOldestThenByName) {
  entry('1', "zip", 10, 100);      // oldest archive
  entry('9', "zip", 10, 300);      // newest
  entry('3', "zip", 10, 200);      // equal time with '2', after it by name
  entry('2', "zip", 10, 200);
  entry('5', "partial", 10, 900);  // newer than every archive, still first
  entry('4', "partial", 10, 900);
  const auto gone = [&](char c, std::string_view suffix) {
    return !fs::exists(cache_.path / fmt::format("{}.{}", std::string(64, c), suffix));
  };

  EXPECT_EQ(trim_archive_cache(cache_, 1000)->archive_count, 4u);  // above the total: nothing
  // The six entries hold 60 bytes. Removing partial '4' leaves 50, still above 45, and removing
  // '5' leaves 40, so no archive has to go.
  EXPECT_EQ(trim_archive_cache(cache_, 45)->partial_count, 0u);
  EXPECT_TRUE(gone('4', "partial") && gone('5', "partial"));
  EXPECT_FALSE(gone('1', "zip"));
  // From 40 bytes, '1' goes as the oldest and leaves 30. '2' and '3' are equally old, so the name
  // decides; '2' goes and 20 bytes remain.
  auto usage = trim_archive_cache(cache_, 25);  // removes '1' then '2'
  EXPECT_EQ(usage, (CacheUsage{20, 0, 2, 0, std::nullopt}));
  EXPECT_TRUE(gone('1', "zip") && gone('2', "zip"));
  EXPECT_FALSE(gone('3', "zip") || gone('9', "zip"));
  // A held entry lock fails the trim and keeps what went before it.
  entry('0', "partial", 10, 5);
  // The trim takes partial '0' first, then reaches '3', the older of the two archives left, and
  // stops at its lock; '9' is never tried.
  auto in_use = lock_cache_entry(cache_, std::string(64, '3'));
  EXPECT_EQ(outcome(trim_archive_cache(cache_, 0)),
            "invalid distribution metadata: archive cache entry is in use: Resource temporarily unavailable (os "
            "error 11)");
  EXPECT_TRUE(gone('0', "partial"));
  EXPECT_FALSE(gone('3', "zip") || gone('9', "zip"));
  // Deleting an entry keeps its lock file, so later users of that digest still lock the same file.
  EXPECT_TRUE(fs::exists(cache_.path / (std::string(64, '0') + ".lock")));
}

TEST_F(CacheUsageTest, ATouchedArchiveIsTrimmedAfterThoseNotReused) {
  const auto reused = entry('a', "zip", 10, 100);
  entry('b', "zip", 10, 200);
  // Moves the write time from second 100 to the present. Without this the reused archive would be
  // the older one and would go first; now 'b' is removed to get from 20 bytes down to 10.
  ASSERT_TRUE(touch_cache_entry(StreamFile::open(reused, StreamOpen::WriteExisting)));
  trim_archive_cache(cache_, 10);
  EXPECT_TRUE(fs::exists(reused));
}

TEST_F(CacheUsageTest, ListingAcceptsAHundredThousandEntriesAndNoMore) {
  const auto make = [&](std::size_t i) {
    // Padding the index to 64 hex digits gives distinct, valid entry names.
    const auto path = cache_.path / fmt::format("{:064x}.zip", i);
    // The files stay empty, since the limit tested here is on the number of entries and not on
    // their bytes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  };
  for (std::size_t i = 0; i < kCacheEntryLimit; ++i) make(i);
  const auto listed = list_cache_entries(cache_);
  ASSERT_TRUE(listed) << outcome(listed);
  EXPECT_EQ(listed->size(), kCacheEntryLimit);
  // Indexes 0 to the limit minus one are taken, so this adds exactly one entry too many.
  make(kCacheEntryLimit);
  EXPECT_EQ(outcome(list_cache_entries(cache_)), "invalid distribution metadata: archive cache entry limit exceeded");
}

}  // namespace
}  // namespace zoq::distribution
