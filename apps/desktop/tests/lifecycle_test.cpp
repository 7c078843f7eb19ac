/*
 * Checks the rules by which running operations, quitting and updating exclude one another, and the
 * single slot for a cancellable installation. An open operation is a guard object: it counts under
 * its label until it is destroyed, wherever it has been moved to, and the tests use inner blocks
 * to choose that moment. Ordinary operations may overlap, an update needs to be alone, and a
 * granted quit refuses both from then on. Poisoning the lock makes the calls fail, so it comes
 * last in a test.
 */
#include "lifecycle/lifecycle.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zoq::desktop {
namespace {

// Dereferences the snapshot unchecked, so it is meant for a lifecycle whose lock is not poisoned.
std::string status_json(const Lifecycle& lifecycle) { return lifecycle_status_to_json(*lifecycle.status_snapshot()).dump(); }

TEST(Lifecycle, FreshStatusAndCountedLabelsInByteOrder) {
  Lifecycle lifecycle;
  EXPECT_EQ(status_json(lifecycle),
            R"({"active":[],"tray_ready":false,"close_to_tray":false,"notifications":false,"notice":null})");
  // Two guards share one label and are listed as a single entry with count 2. "Install engine" was
  // opened last but is listed first, because labels are sorted.
  auto a = *lifecycle.open_operation("Run download job");
  auto b = *lifecycle.open_operation("Run download job");
  auto c = *lifecycle.open_operation("Install engine");
  EXPECT_EQ(status_json(lifecycle),
            R"({"active":[{"label":"Install engine","count":1},{"label":"Run download job","count":2}],)"
            R"("tray_ready":false,"close_to_tray":false,"notifications":false,"notice":null})");
  { auto moved = std::move(a); }
  // Moving `a` into the block released it at the closing brace, so the count at index 1 fell from
  // 2 to 1. Index 0 is still "Install engine".
  EXPECT_EQ(lifecycle.status_snapshot()->active[1].count, 1u);
  { auto gone = std::move(b); }
  { auto gone = std::move(c); }
  EXPECT_TRUE(lifecycle.status_snapshot()->active.empty());
}

TEST(Lifecycle, RefusedQuitLeavesNoticeUntilTheLastOperationOrANewOneOpens) {
  Lifecycle lifecycle;
  {
    auto download = *lifecycle.open_operation("Run download job");
    EXPECT_FALSE(lifecycle.request_quit());
    EXPECT_EQ(*lifecycle.status_snapshot()->notice, kQuitBlockedNotice);
    auto other = *lifecycle.open_operation("Install engine");
    EXPECT_FALSE(lifecycle.status_snapshot()->notice);  // cleared at once by an open
    // Refused a second time to bring the notice back. Without this the check after the block would
    // pass merely because the open had cleared it.
    EXPECT_FALSE(lifecycle.request_quit());
  }
  EXPECT_FALSE(lifecycle.status_snapshot()->notice);  // cleared when the last one ends
  EXPECT_TRUE(lifecycle.request_quit());
  EXPECT_TRUE(lifecycle.request_quit());  // granted again while quitting
  EXPECT_EQ(lifecycle.open_operation("Install engine").error().message, kExitingOrUpdating);
  // After a granted quit nothing is active, yet an update is still refused, with the same message
  // as for unfinished work.
  EXPECT_EQ(lifecycle.open_update_operation("Apply Launcher update").error().message, kFinishBeforeUpdating);
}

TEST(Lifecycle, ExclusiveUpdateBlocksEverythingAndTheReverse) {
  Lifecycle lifecycle;
  {
    auto busy = *lifecycle.open_operation("Install engine");
    EXPECT_EQ(lifecycle.open_update_operation("Check Launcher update").error().message, kFinishBeforeUpdating);
  }
  {
    auto update = *lifecycle.open_update_operation("Check Launcher update");
    EXPECT_TRUE(update.exclusive());
    EXPECT_EQ(lifecycle.open_operation("Install engine").error().message, kExitingOrUpdating);
    EXPECT_EQ(lifecycle.open_update_operation("Apply Launcher update").error().message, kFinishBeforeUpdating);
    EXPECT_FALSE(lifecycle.request_quit());
    // The one entry is the update itself; the refused attempts above added nothing.
    EXPECT_EQ(lifecycle.status_snapshot()->active.size(), 1u);
  }
  EXPECT_TRUE(lifecycle.open_operation("Install engine"));
}

TEST(Lifecycle, GuardsReleaseOnErrorPathsAndOtherThreads) {
  Lifecycle lifecycle;
  // The guard is a local, so returning an error releases it as the function is left. The empty
  // status at the end of the test would show a guard that stayed behind.
  auto failing = [&]() -> std::expected<int, std::string> {
    auto guard = lifecycle.open_operation("Repair or upgrade engine");
    if (!guard) return std::unexpected(std::string(guard.error().message));
    return std::unexpected(std::string("work failed"));
  };
  EXPECT_FALSE(failing());
  auto guard = *lifecycle.open_operation("Run download job");
  // The guard is released on the other thread, and the join makes sure that this has happened
  // before the status is read.
  std::thread([g = std::move(guard)]() mutable { auto local = std::move(g); }).join();
  EXPECT_TRUE(lifecycle.status_snapshot()->active.empty());
}

TEST(Lifecycle, PreferencesNeedATrayForCloseToTray) {
  Lifecycle lifecycle;
  // The call is refused as a whole: notifications were also requested as true, but the next line
  // finds them still off.
  EXPECT_EQ(lifecycle.set_preferences(true, true).error().message, kTrayUnavailable);
  EXPECT_FALSE(lifecycle.status_snapshot()->notifications);
  EXPECT_TRUE(lifecycle.set_preferences(false, true)->notifications);
  EXPECT_EQ(lifecycle.hide_wanted(), false);
  lifecycle.mark_tray_ready();
  EXPECT_TRUE(lifecycle.set_preferences(true, false)->close_to_tray);
  EXPECT_EQ(lifecycle.hide_wanted(), true);
}

TEST(Lifecycle, PoisonedLockRefusesWithoutNotice) {
  Lifecycle lifecycle;
  lifecycle.poison_for_test();
  EXPECT_EQ(lifecycle.open_operation("Install engine").error().message, kPoisonedLock);
  EXPECT_EQ(lifecycle.status_snapshot().error().message, kPoisonedLock);
  EXPECT_FALSE(lifecycle.request_quit());
  EXPECT_FALSE(lifecycle.hide_wanted());
  EXPECT_FALSE(lifecycle.notifications_enabled());
}

}  // namespace
}  // namespace zoq::desktop

#include "lifecycle/distribution_cancel_state.hpp"

namespace zoq::desktop {
namespace {

TEST(DistributionCancelState, OneInstallationAtATimeAndLostCancels) {
  DistributionCancelState state;
  // A cancel with nothing registered succeeds and is forgotten, so `first` starts out unset.
  EXPECT_TRUE(state.cancel());  // nothing running: no effect on a later installation
  CancelSignal first;
  ASSERT_TRUE(state.register_installation(first));
  EXPECT_FALSE(first.is_set());
  EXPECT_EQ(state.register_installation(CancelSignal()).error(), kInstallationAlreadyActive);
  EXPECT_TRUE(state.cancel());
  EXPECT_TRUE(state.cancel());
  EXPECT_TRUE(first.wait_for(std::chrono::milliseconds(0)));
  // Frees the slot. The earlier cancel stays with `first`, and `second` begins unset.
  state.release();
  CancelSignal second;
  ASSERT_TRUE(state.register_installation(second));
  EXPECT_FALSE(second.is_set());

  // `second` still occupies the slot, yet the answer names the lock and not the active
  // installation, so the lock is examined first.
  state.poison_for_test();
  EXPECT_FALSE(state.cancel());
  EXPECT_EQ(state.register_installation(CancelSignal()).error(), kPoisonedLock);
}

}  // namespace
}  // namespace zoq::desktop
