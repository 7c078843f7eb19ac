/*
 * Exercises the lock file that guards one installation, taken shared or exclusive, both inside one
 * process and between two. The second process is this test binary started again: a static
 * initializer finds the environment variable, takes the lease, writes a ready file and blocks on
 * standard input, so it never gets as far as running tests. Holder wraps that child, and its
 * start() waits for the ready file before the test tries a competing lease. The child then ends
 * normally or is killed, and the lease must be free again.
 */
#include "zoq/core/engine/engine_lease.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "zoq/core/error_code.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::engine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr const char* kHolderVariable = "ZOQ_TEST_LEASE_HOLDER";
constexpr const char* kHeldText = "Resource temporarily unavailable (os error 11)";

// The holder side of the cross-process tests: this same test binary, started
// with ZOQ_TEST_LEASE_HOLDER="<data dir>|<id>|<s or x>|<ready file>", takes the
// lease through acquire_engine_lease itself, reports, and holds it until its
// standard input closes (or it is killed).
[[maybe_unused]] const bool kHolderRole = [] {
  const char* spec = std::getenv(kHolderVariable);
  if (spec == nullptr) return false;
  const std::string text(spec);
  // For "/d|5|x|/d/r" the separators are at 2, 4 and 6, which gives the directory "/d", id 5, mode
  // "x" and ready file "/d/r". The data directory must not contain '|', but the ready path may, as
  // it takes the rest of the text.
  const auto a = text.find('|'), b = text.find('|', a + 1), c = text.find('|', b + 1);
  auto lease = acquire_engine_lease(text.substr(0, a), std::stoll(text.substr(a + 1, b - a - 1)),
                                    text.substr(b + 1, c - b - 1) == "s" ? LeaseMode::Shared : LeaseMode::Exclusive);
  if (!lease) std::_Exit(3);
  // Written only once the lease is held, so a parent that sees the file can rely on the conflict.
  testing::write_file(text.substr(c + 1), "ready");
  char byte;
  // Input bytes are discarded; read() returns 0 when the write end closes. The _Exit that follows
  // runs no destructors, so it is the end of the process that gives up the lock.
  while (::read(0, &byte, 1) > 0) {
  }
  std::_Exit(0);
}();

struct Holder {
  testing::ScopedChild child;

  static Holder start(const fs::path& data, std::int64_t id, LeaseMode mode, const fs::path& ready) {
    const std::string spec = data.native() + "|" + std::to_string(id) + "|" + (mode == LeaseMode::Shared ? "s" : "x") +
                             "|" + ready.native();
    Holder h{testing::ScopedChild(
        testing::spawn_child({"/proc/self/exe"}, {std::string(kHolderVariable) + "=" + spec}, true))};
    const auto took = testing::wait_for_file(h.child.pid(), ready);
    // A non-fatal check, because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    EXPECT_TRUE(took) << "the holder never took its lease: " << took.describe();
    return h;
  }
  // Lets the holder end normally and reaps it.
  int finish() { return child.wait(); }
  void kill_hard() { child.kill(); }
};

// Expects a refusal that carries the system's "would block" text yet is classified as io, not
// busy. The fatal check leaves only this helper, so the calling test goes on.
void expect_held(const std::expected<LockFile, IoError>& lease) {
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().display(), kHeldText);
  EXPECT_EQ(classify_error(lease.error()), ErrorCode::io);
}

TEST(EngineLease, FileIsNamedByTheDecimalIdAndNeverWritten) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  auto lease = acquire_engine_lease(data, 7, LeaseMode::Shared);
  ASSERT_TRUE(lease) << lease.error().display();
  EXPECT_EQ(engine_lease_path(data, 7), data / "engine-leases" / "7.lock");
  EXPECT_TRUE(fs::is_regular_file(data / "engine-leases" / "7.lock"));
  EXPECT_EQ(fs::file_size(data / "engine-leases" / "7.lock"), 0u);
  EXPECT_EQ(engine_lease_path(data, -3).filename(), "-3.lock");
  // The directory holding the leases is open to its owner alone (mode 0700).
  EXPECT_EQ(fs::status(data / "engine-leases").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(EngineLease, SharedAndExclusiveConflictWithinOneProcess) {
  TempDir tmp;
  {
    // Two handles in one process can conflict, so a lease belongs to its handle and not to the
    // process as a whole.
    auto first = acquire_engine_lease(tmp.path(), 1, LeaseMode::Shared);
    auto second = acquire_engine_lease(tmp.path(), 1, LeaseMode::Shared);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);  // any number of running tools share one installation
    expect_held(acquire_engine_lease(tmp.path(), 1, LeaseMode::Exclusive));
    EXPECT_TRUE(acquire_engine_lease(tmp.path(), 2, LeaseMode::Exclusive));  // leases are per installation
    *first = LockFile();
    expect_held(acquire_engine_lease(tmp.path(), 1, LeaseMode::Exclusive));  // the second still holds it
  }
  {
    auto removal = acquire_engine_lease(tmp.path(), 1, LeaseMode::Exclusive);
    ASSERT_TRUE(removal);
    expect_held(acquire_engine_lease(tmp.path(), 1, LeaseMode::Shared));
    expect_held(acquire_engine_lease(tmp.path(), 1, LeaseMode::Exclusive));
  }
  EXPECT_TRUE(acquire_engine_lease(tmp.path(), 1, LeaseMode::Shared));  // released with its handle
}

TEST(EngineLease, HolderInAnotherProcessBlocksUntilItEnds) {
  TempDir tmp;
  Holder shared = Holder::start(tmp.path(), 5, LeaseMode::Shared, tmp / "ready-shared");
  expect_held(acquire_engine_lease(tmp.path(), 5, LeaseMode::Exclusive));
  // This lease is a temporary, gone at the end of the statement, so it can't block the exclusive
  // attempt further down.
  EXPECT_TRUE(acquire_engine_lease(tmp.path(), 5, LeaseMode::Shared));
  EXPECT_EQ(shared.finish(), 0);
  EXPECT_TRUE(acquire_engine_lease(tmp.path(), 5, LeaseMode::Exclusive));

  Holder exclusive = Holder::start(tmp.path(), 5, LeaseMode::Exclusive, tmp / "ready-exclusive");
  expect_held(acquire_engine_lease(tmp.path(), 5, LeaseMode::Shared));
  EXPECT_EQ(exclusive.finish(), 0);
  EXPECT_TRUE(acquire_engine_lease(tmp.path(), 5, LeaseMode::Shared));
}

TEST(EngineLease, KilledHolderReleasesItsLease) {
  TempDir tmp;
  for (LeaseMode mode : {LeaseMode::Shared, LeaseMode::Exclusive}) {
    // Each mode needs its own ready file: one left from the first pass would make start() return
    // before the second child had its lease.
    const fs::path ready = tmp / (mode == LeaseMode::Shared ? "ready-s" : "ready-x");
    Holder holder = Holder::start(tmp.path(), 9, mode, ready);
    expect_held(acquire_engine_lease(tmp.path(), 9, LeaseMode::Exclusive));
    // The next attempt is made once, without a retry, so the dead process's lock must be gone by
    // the time this returns.
    holder.kill_hard();
    EXPECT_TRUE(acquire_engine_lease(tmp.path(), 9, LeaseMode::Exclusive));
  }
}

TEST(EngineLease, UnusableLeaseDirectoryIsTheOsError) {
  TempDir tmp;
  // A plain file sits where the lease directory belongs, so creating the directory fails, and that
  // errno must reach the caller unchanged.
  testing::write_file(tmp / "data" / "engine-leases", "not a directory");
  const auto lease = acquire_engine_lease(tmp / "data", 1, LeaseMode::Shared);
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().os_code(), EEXIST);
}

}  // namespace
}  // namespace zoq::core::engine
