/*
 * Checks that a lease on a file is granted only while nothing else has the file open, and that it
 * lasts until its handle is reset. A result has two layers: the outer one fails for what cannot be
 * leased at all, and an empty inner one means that the file is in use. The competing opener is
 * either a child process or a second attempt from this process.
 */
#include "zoq/base/file_lease.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "zoq/testing/child.hpp"
#include "zoq/testing/open_file_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

using zoq::testing::TempDir;

TEST(FileLease, GrantedOnlyWhileNoOtherDescriptorHasTheFileOpen) {
  TempDir dir;
  const auto file = dir / "lease";
  zoq::testing::write_file(file, "");
  {
    // The child's hold ends with this scope, and the grant expected below depends on that.
    zoq::testing::OpenFileHolder holder(file);
    const auto held = try_take_file_lease(file);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_FALSE(held->has_value()) << "a child holds the file open";
  }
  auto first = try_take_file_lease(file);
  ASSERT_TRUE(first && first->has_value());
  // Which of the two proofs is used can differ between machines, so it is printed and not
  // asserted.
  std::printf("lease proven by %s\n", (*first)->scanned() ? "the /proc scan" : "a kernel lease");
  const auto second = try_take_file_lease(file);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value()) << "the first handle still holds it";
  first->reset();
  const auto again = try_take_file_lease(file);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->has_value());
}

TEST(FileLease, BelowAnOpenDirectoryItIsGrantedAndRefusedAsByPath) {
  TempDir dir;
  zoq::testing::write_file(dir / "lease", "");
  zoq::testing::write_file(dir / "held", "");
  std::filesystem::create_directory(dir / "directory");
  std::filesystem::create_symlink(dir / "lease", dir / "link");
  const auto opened = OpenDirectory::open(dir.path()).value();
  zoq::testing::OpenFileHolder holder(dir / "held");
  // Only "lease" is granted. "held" is in use, which is an empty success, and what fails outright
  // must fail with the same text by either route.
  for (const char* name : {"lease", "held", "directory", "link", "missing"}) {
    auto below = try_take_file_lease(opened, name);
    // Compares only the outer layer: for "lease" the attempt by path is refused while `below`
    // holds it, yet that still counts as success.
    ASSERT_EQ(below.has_value(), try_take_file_lease(dir / name).has_value()) << name;
    if (!below) {
      EXPECT_EQ(below.error().display(), try_take_file_lease(dir / name).error().display()) << name;
      continue;
    }
    EXPECT_EQ(below->has_value(), std::string_view(name) == "lease") << name;
    // Must come before the attempt by path, which would otherwise find "lease" still held.
    below->reset();
    EXPECT_EQ(try_take_file_lease(dir / name)->has_value(), std::string_view(name) == "lease") << name;
  }
  auto first = try_take_file_lease(opened, "lease");
  ASSERT_TRUE(first && first->has_value());
  EXPECT_FALSE(try_take_file_lease(dir / "lease")->has_value()) << "the lease taken below the directory holds";
}

TEST(FileLease, RefusesWhatIsNoRegularFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "directory");
  zoq::testing::write_file(dir / "target", "");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_FALSE(try_take_file_lease(dir / "directory"));
  // The link's target is a regular file that could be leased, so the refusal is about the link
  // itself.
  EXPECT_FALSE(try_take_file_lease(dir / "link"));
  const auto missing = try_take_file_lease(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(FileLease, AHostOpeningALeasedFileWaitsForItAndDoesNotEndThisProcess) {
  TempDir dir;
  const auto file = dir / "lease";
  zoq::testing::write_file(file, "");
  auto lease = try_take_file_lease(file);
  ASSERT_TRUE(lease && lease->has_value());
  const auto opened = dir / "opened";
  // The child opens the leased file first and creates the second file only afterwards, so that
  // file's existence proves that the first open returned.
  const auto child = zoq::testing::spawn_child(
      {"/usr/bin/python3", "-c", "import sys\nf = open(sys.argv[1], 'rb')\nopen(sys.argv[2], 'w').close()\n",
       file.string(), opened.string()});
  // Gives the child time to start and reach its open; without the pause the marker could be absent
  // merely because Python was still starting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Only a kernel lease holds back another process's open. After a /proc scan the child may
  // already have passed, so nothing is asserted then.
  if (!(*lease)->scanned()) {
    EXPECT_FALSE(std::filesystem::exists(opened)) << "the open waits for the lease";
  }
  lease->reset();
  const auto reached = zoq::testing::wait_for_file(child.pid, opened);
  EXPECT_TRUE(reached) << reached.describe();
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // By default the kernel announces a waiting opener to the lease holder with SIGIO, which ends a
  // process that does not handle it. Arriving here shows that this one survived.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zoq
