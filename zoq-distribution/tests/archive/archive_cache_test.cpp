/*
 * Exercises the archive cache directory on a real file system: opening and moving it, the digest
 * names of its entries, locks, content verification and refreshed write times. The fixture opens a
 * fresh cache under a temporary directory, and the tests plant files there by name. Failures are
 * compared as exact text through outcome(), so a changed message breaks these tests as surely as
 * changed behaviour.
 */
#include "zoq/distribution/archive/archive_cache.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "tuf/crypto.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/outcome.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::outcome;

std::string digest_of(std::string_view bytes) { return *tuf::hex_digest("sha256", bytes); }

class ArchiveCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { cache_ = *open_archive_cache_under(home_.path()); }
  fs::path at(std::string_view name) const { return cache_.path / name; }
  // Gives a well-formed digest name for a lowercase hex character and a malformed one for others,
  // such as 'g' or 'A'.
  std::string sha(char c) const { return std::string(64, c); }

  TempDir home_;
  ArchiveCache cache_;
};

TEST_F(ArchiveCacheTest, OpensTheOneDirectoryUnderItsBaseAsItsCanonicalPath) {
  EXPECT_EQ(archive_cache_directory("/data"), fs::path("/data/distribution-archives"));
  EXPECT_EQ(cache_.path, fs::canonical(home_ / "distribution-archives"));
  EXPECT_EQ(fs::status(cache_.path).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory_symlink(cache_.path, home_ / "link");
  // Opening through a symbolic link must give the resolved path, so both ways in name the same
  // directory.
  EXPECT_EQ(open_archive_cache(home_ / "link")->path, cache_.path);
  write_file(home_ / "file", "x");
  EXPECT_FALSE(open_archive_cache(home_ / "file"));
}

TEST_F(ArchiveCacheTest, ACacheLeftUnderTheCacheDirectoryMovesOnceAndNeverOverAnotherCache) {
  const fs::path cache = home_ / "cache";
  const fs::path data = home_ / "data";
  EXPECT_EQ(move_archive_cache(cache, data), false);  // nothing to move
  write_file(cache / "distribution-archives" / (sha('a') + ".zip"), "kept");
  // The data directory does not exist yet, so the move has to make it as well.
  EXPECT_EQ(move_archive_cache(cache, data), true);
  EXPECT_EQ(read_file(data / "distribution-archives" / (sha('a') + ".zip")), "kept");
  EXPECT_FALSE(fs::exists(cache / "distribution-archives"));
  // With a cache already in place both stay as they are.
  write_file(cache / "distribution-archives" / (sha('b') + ".zip"), "old");
  EXPECT_EQ(move_archive_cache(cache, data), false);
  EXPECT_TRUE(fs::exists(cache / "distribution-archives" / (sha('b') + ".zip")));
  EXPECT_FALSE(fs::exists(data / "distribution-archives" / (sha('b') + ".zip")));
}

TEST_F(ArchiveCacheTest, ArchiveDigestsAreSixtyFourLowercaseHexCharacters) {
  EXPECT_TRUE(validate_archive_sha256(sha('a')));
  // These are uppercase, 63 characters, 65 characters, a letter outside hex, and empty.
  for (const std::string& bad : {sha('A'), sha('a').substr(1), sha('a') + "0", sha('g'), std::string()}) {
    EXPECT_EQ(outcome(validate_archive_sha256(bad)), "invalid distribution metadata: invalid archive SHA-256") << bad;
  }
}

// Links, directories and special files planted at cache names are refused by
// every operation, at once (a FIFO would hang a blocking open).
TEST_F(ArchiveCacheTest, PlantedLinksDirectoriesAndSpecialFilesAreRefusedWithoutBlocking) {
  constexpr std::string_view refused = "invalid distribution metadata: cache entry is not a regular file";
  write_file(home_ / "outside", "secret");
  // The lambdas return void because a failing ASSERT leaves its function with a plain return; it
  // ends the lambda, not the test.
  const std::vector<std::function<void(const fs::path&)>> plants{
      [](const fs::path& p) { fs::create_directory(p); },
      [&](const fs::path& p) { fs::create_symlink(home_ / "outside", p); },
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) {
        // Bound at a short name (a socket path has a small limit), then moved in.
        const auto short_name = fs::temp_directory_path() / fmt::format("zoq-{}.sock", ::getpid());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", short_name.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // Closing the descriptor leaves the socket's name in the file system, so there is still a
        // node to move.
        fs::rename(short_name, p);
      },
  };
  // Length and digest match the file outside the cache. If a planted link were followed, the
  // content would verify, so a refusal must come from the file type.
  const Target target{"a.zip", 6, digest_of("secret")};
  for (std::size_t i = 0; i < plants.size(); ++i) {
    SCOPED_TRACE(i);
    for (const std::string& name : {sha('a') + ".zip", sha('a') + ".partial"}) {
      plants[i](at(name));
      EXPECT_EQ(outcome(check_cache_entry(at(name))), refused);
      EXPECT_EQ(outcome(sha256_cache_entry(at(name), target)), refused);
      EXPECT_EQ(outcome(list_cache_entries(cache_)), refused);
      EXPECT_EQ(outcome(read_cache_usage(cache_)), refused);
      // A limit of 0 asks for everything to be deleted, yet the trim must refuse the planted entry
      // rather than remove it.
      EXPECT_EQ(outcome(trim_archive_cache(cache_, 0)), refused);
      // Removes the link itself and not what it points to, and leaves the name free for the next
      // plant.
      fs::remove(at(name));
    }
    plants[i](at(sha('b') + ".lock"));
    EXPECT_EQ(outcome(lock_cache_entry(cache_, sha('b'))), refused);
    fs::remove(at(sha('b') + ".lock"));
    plants[i](at("quota"));
    EXPECT_EQ(outcome(read_cache_quota(cache_)), refused);
    EXPECT_EQ(outcome(set_cache_quota(cache_, 5)), refused);
    fs::remove(at("quota"));
  }
  EXPECT_EQ(read_file(home_ / "outside"), "secret");
}

TEST_F(ArchiveCacheTest, LocksNeverWaitAndAHeldEntryLockNamesItsUse) {
  auto maintenance = lock_cache_maintenance(cache_, true);
  ASSERT_TRUE(maintenance);
  // The exclusive lock is held by this same process, so the locks must conflict between separate
  // opens and not just between processes.
  EXPECT_EQ(outcome(lock_cache_maintenance(cache_, false)),
            "distribution I/O: Resource temporarily unavailable (os error 11)");
  // Shared holders coexist, but the exclusive request below fails while they live.
  auto shared_one = lock_cache_file(cache_, "admission.lock", false);
  auto shared_two = lock_cache_file(cache_, "admission.lock", false);
  EXPECT_TRUE(shared_one && shared_two);
  EXPECT_FALSE(lock_cache_file(cache_, "admission.lock", true));

  auto entry = lock_cache_entry(cache_, sha('c'));
  ASSERT_TRUE(entry);
  EXPECT_EQ(outcome(lock_cache_entry(cache_, sha('c'))),
            "invalid distribution metadata: archive cache entry is in use: Resource temporarily unavailable (os error 11)");
  // Assigning an error destroys the lock held in the expected, which releases it; the same entry
  // can then be locked again.
  entry = std::unexpected(DistributionError::invalid("released"));
  EXPECT_TRUE(lock_cache_entry(cache_, sha('c')));
  // The lock file outlives its lock. If it were deleted on release, one process could hold the
  // removed file while another locks a new one of the same name.
  EXPECT_TRUE(fs::exists(at(sha('c') + ".lock")));
}

TEST_F(ArchiveCacheTest, ACachedFileVerifiesOnlyWithTheSignedLengthAndDigest) {
  const std::string content(300 * 1024 + 7, 'z');  // more than two read chunks
  const Target target{"engine/runtime.zip", content.size(), digest_of(content)};
  const auto file = at(target.sha256 + ".zip");
  EXPECT_EQ(sha256_cache_entry(file, target), false);  // missing
  // The content is 307,207 bytes long. Two cases are off by one byte in length, and the last keeps
  // the length but changes a byte in the middle, so it can be told apart by the digest alone.
  const std::vector<std::pair<std::string, bool>> cases{
      {content, true},
      {content.substr(1), false},
      {content + "z", false},
      {std::string(content).replace(150000, 1, "y"), false},
  };
  for (const auto& [bytes, verified] : cases) {
    write_file(file, bytes);
    EXPECT_EQ(sha256_cache_entry(file, target), verified) << bytes.size();
  }
}

TEST_F(ArchiveCacheTest, TouchRefreshesTheLastWriteTimeOnly) {
  const auto file = at(sha('d') + ".zip");
  write_file(file, "zip");
  // utimensat takes the access time first and the write time second, so the file starts with 1000
  // and 2000 seconds.
  const timespec old_times[2] = {{1000, 0}, {2000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  EXPECT_TRUE(touch_cache_entry(StreamFile::open(file, StreamOpen::WriteExisting)));
  struct stat info {};
  // Taken before the content is read back, because a read may itself move the access time.
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_atim.tv_sec, 1000);
  EXPECT_GT(info.st_mtim.tv_sec, 2000);
  EXPECT_EQ(read_file(file), "zip");
  // The open fails, and touch_cache_entry must hand that error on unchanged.
  EXPECT_EQ(outcome(touch_cache_entry(StreamFile::open(at("missing.zip"), StreamOpen::WriteExisting))),
            "distribution I/O: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zoq::distribution
