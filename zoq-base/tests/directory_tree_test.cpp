/*
 * Checks that walking, inspecting, opening and removing directory trees stay inside the tree:
 * links are reported and not followed, and mount points are reported and not entered. Inspections
 * and opens are made both by whole path and relative to an OpenDirectory, and the two must agree.
 * The mount tests do their work only inside a mount namespace; elsewhere they hand their own name
 * to a helper and return. The last tests cover snapshot_processes, which lists running processes
 * with their executable and working directory.
 */
#include "zoq/base/directory_tree.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "zoq/base/process_snapshot.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/mount_namespace.hpp"
#include "zoq/testing/running_process.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Gathers a walk into a map keyed by the path relative to root, so that the order of the reports
// does not matter. The key is a string of its own, because the view passed to the callback need
// not outlive the call.
std::map<std::string, NodeKind> walk(const fs::path& root) {
  std::map<std::string, NodeKind> seen;
  auto walked = walk_directory_tree(root, [&](std::string_view relative, NodeKind kind) {
    seen.emplace(relative, kind);
    return true;
  });
  EXPECT_TRUE(walked) << walked.error().display();
  return seen;
}

TEST(DirectoryTree, WalkReportsEveryEntryAndNeverFollowsLinks) {
  TempDir tmp;
  const fs::path root = tmp / "root";
  write_file(root / "a" / "b.txt", "x");
  fs::create_directories(root / "a" / "empty");
  // This file can be reached from root only through a/link, so a walk that followed the link would
  // add a/link/secret and break the comparison.
  write_file(tmp / "outside" / "secret", "s");
  fs::create_directory_symlink(tmp / "outside", root / "a" / "link");
  ::mkfifo((root / "fifo").c_str(), 0600);

  EXPECT_EQ(walk(root), (std::map<std::string, NodeKind>{{"a", NodeKind::Directory},
                                                         {"a/b.txt", NodeKind::Regular},
                                                         {"a/empty", NodeKind::Directory},
                                                         {"a/link", NodeKind::Link},
                                                         {"fifo", NodeKind::Other}}));
  EXPECT_EQ(inspect_node(root / "a" / "link").value(), NodeKind::Link);
  EXPECT_EQ(inspect_node(root / "a").value(), NodeKind::Directory);
  EXPECT_EQ(inspect_node(root / "a" / "b.txt").value(), NodeKind::Regular);
  // A missing node is an empty optional rather than an error, also where a regular file stands in
  // the middle of the path.
  EXPECT_EQ(inspect_node(root / "missing").value(), std::nullopt);
  EXPECT_EQ(inspect_node(root / "a" / "b.txt" / "below").value(), std::nullopt);

  // The same answers relative to an open directory, which itself is never a
  // link or a file.
  const auto opened = OpenDirectory::open(root).value();
  // The second argument of inspect is the device of the directory that holds the entry. This tree
  // lies on one device, so that of the root serves for deeper paths too.
  const auto at = [&](const char* relative) -> std::optional<NodeKind> {
    const auto node = opened.inspect(relative, opened.device()).value();
    if (!node) return std::nullopt;
    return node->kind;
  };
  EXPECT_EQ(at("a/link"), NodeKind::Link);
  EXPECT_EQ(at("a"), NodeKind::Directory);
  EXPECT_EQ(at("a/b.txt"), NodeKind::Regular);
  EXPECT_EQ(at("fifo"), NodeKind::Other);
  EXPECT_EQ(at("missing"), std::nullopt);
  EXPECT_EQ(at("a/b.txt/below"), std::nullopt);
  EXPECT_FALSE(OpenDirectory::open(root / "a" / "link"));
  EXPECT_FALSE(OpenDirectory::open(root / "a" / "b.txt"));

  // Opens below it fail and succeed as the opens of the whole path do, with
  // the same errors.
  const auto code = [](const auto& result) { return result ? 0 : result.error().os_code(); };
  for (const char* relative : {"a", "a/empty", "a/link", "a/b.txt", "fifo", "missing"}) {
    const auto below = opened.open_below(relative);
    const auto whole = OpenDirectory::open(root / relative);
    EXPECT_EQ(code(below), code(whole)) << relative;
    if (below) {
      EXPECT_EQ(below->device(), whole->device()) << relative;
      // Only a holds a b.txt; for a/empty both ways must find nothing.
      EXPECT_EQ(below->inspect("b.txt", below->device()).value().has_value(),
                whole->inspect("b.txt", whole->device()).value().has_value())
          << relative;
    }
    const auto file = opened.open_file_for_reading(relative, LinkRule::Refuse);
    const auto by_path = open_regular_file_for_reading(root / relative, LinkRule::Refuse);
    // This must stop the test on a mismatch, since the lines below read the error of both results.
    ASSERT_EQ(file.has_value(), by_path.has_value()) << relative;
    if (!file) {
      EXPECT_EQ(file.error().display(), by_path.error().display()) << relative;
    }
  }
  const auto file = opened.open_file_for_reading("a/b.txt", LinkRule::Refuse);
  ASSERT_TRUE(file);
  char byte = 0;
  EXPECT_EQ(file->read_some(std::span<char>(&byte, 1)).value(), 1u);
  EXPECT_EQ(byte, 'x');
}

// The walk and the inspection report a mount point, and the removal of a
// tree deletes around it and never inside.
TEST(DirectoryTree, MountPointIsReportedAndNeverCrossed) {
  // The name passed on must match this test's suite and name exactly, so a rename has to change
  // both.
  if (!testing::in_mount_namespace()) {
    testing::expect_passes_in_mount_namespace("DirectoryTree.MountPointIsReportedAndNeverCrossed");
    return;
  }
  TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "mnt");
  write_file(root / "plain", "p");
  testing::mount_tmpfs(root / "mnt");
  write_file(root / "mnt" / "inside", "i");

  EXPECT_EQ(walk(root), (std::map<std::string, NodeKind>{{"mnt", NodeKind::MountPoint}, {"plain", NodeKind::Regular}}));
  EXPECT_EQ(inspect_node(root / "mnt").value(), NodeKind::MountPoint);
  const auto opened = OpenDirectory::open(root).value();
  EXPECT_EQ(opened.inspect("mnt", opened.device()).value()->kind, NodeKind::MountPoint);
  EXPECT_EQ(opened.inspect("plain", opened.device()).value()->kind, NodeKind::Regular);
  // The removal does not stop at the mount: plain is deleted, the file on the mount stays, and
  // EXDEV tells that the tree is not entirely gone.
  const auto removed = remove_tree(root);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().os_code(), EXDEV);
  EXPECT_FALSE(fs::exists(root / "plain"));
  EXPECT_EQ(testing::read_file(root / "mnt" / "inside"), "i");
  // A directory cannot be removed while something is mounted on it, so the mount has to go before
  // tmp does.
  testing::unmount(root / "mnt");
}

// A bind mount of the same file system has the tree's device; the removal
// still never enters it, nor a tree that is itself such a mount.
TEST(DirectoryTree, BindMountOfTheSameFileSystemIsNeverCrossed) {
  if (!testing::in_mount_namespace()) {
    testing::expect_passes_in_mount_namespace("DirectoryTree.BindMountOfTheSameFileSystemIsNeverCrossed");
    return;
  }
  TempDir tmp;
  const fs::path root = tmp / "root";
  // The mount sits two levels down, so the removal meets it only after it has descended into deep.
  fs::create_directories(root / "deep" / "bound");
  fs::create_directories(tmp / "elsewhere" / "sub");
  write_file(tmp / "elsewhere" / "sub" / "kept", "k");
  write_file(root / "plain", "p");
  testing::bind_mount(tmp / "elsewhere", root / "deep" / "bound");
  ASSERT_EQ(fs::status(root / "deep" / "bound").type(), fs::file_type::directory);

  EXPECT_EQ(inspect_node(root / "deep" / "bound").value(), NodeKind::MountPoint);
  const auto opened = OpenDirectory::open(root).value();
  const auto deep = opened.inspect("deep", opened.device()).value();
  ASSERT_EQ(deep->kind, NodeKind::Directory);
  // Both sides of the bind mount have the same device number, so comparing devices alone would
  // call this a Directory.
  EXPECT_EQ(opened.inspect("deep/bound", deep->device).value()->kind, NodeKind::MountPoint);
  const auto removed = remove_tree(root);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().os_code(), EXDEV);
  EXPECT_FALSE(fs::exists(root / "plain"));
  // Read through the original path: a removal that entered the mount would have deleted this very
  // file.
  EXPECT_EQ(testing::read_file(tmp / "elsewhere" / "sub" / "kept"), "k");

  // Here the mount is the root of the removal itself, and it is refused with its content
  // untouched.
  const auto whole = remove_tree(root / "deep" / "bound");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().os_code(), EXDEV);
  EXPECT_EQ(testing::read_file(tmp / "elsewhere" / "sub" / "kept"), "k");
  testing::unmount(root / "deep" / "bound");
}

TEST(ProcessSnapshot, ListsARunningProcessWithItsExecutableAndDirectory) {
  TempDir tmp;
  fs::create_directories(tmp / "work");
  // A copy under its own name gives the process a name and an executable path that belong to this
  // test alone.
  fs::copy_file("/bin/sleep", tmp / "tool");
  fs::permissions(tmp / "tool", fs::perms::owner_all);
  testing::RunningProcess running({(tmp / "tool").native(), "60"}, tmp / "work");
  const auto processes = snapshot_processes();
  // Looked up by pid, because the snapshot also holds the other processes of the system.
  const auto found = std::find_if(processes.begin(), processes.end(),
                                  [&](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(running.pid()); });
  ASSERT_NE(found, processes.end());
  EXPECT_EQ(found->name, "tool");
  // The paths in /proc have their links resolved, so the expected ones are made canonical in case
  // the temporary directory is reached through a link.
  EXPECT_EQ(found->executable, fs::canonical(tmp / "tool"));
  EXPECT_EQ(found->working_directory, fs::canonical(tmp / "work"));
  // The argument replaces /proc as the place to read; a missing one gives an empty list.
  EXPECT_TRUE(snapshot_processes(tmp / "no-proc").empty());
}

// An ended child is still listed in /proc, without an executable to show
// (one inside its exit has given its image up already); it must not pass
// for a running process whose location is unknown.
TEST(ProcessSnapshot, LeavesOutProcessesThatHaveEnded) {
  using Stage = testing::EndedProcess::Stage;
  for (const Stage stage : {Stage::unreaped, Stage::exiting}) {
    const auto ended = testing::EndedProcess::start(stage, "zoqEditor.exe");
    if (!ended) GTEST_SKIP() << "user and PID namespaces are refused here";
    const fs::path entry = "/proc/" + std::to_string(ended->pid());
    // Shows that the entry is still in /proc, so its absence from the snapshot below is not just a
    // process already gone. The kernel keeps 15 characters of the name, enough for these 13, and
    // the file ends in a newline, hence starts_with.
    ASSERT_TRUE(testing::read_file(entry / "comm").starts_with("zoqEditor.exe")) << static_cast<int>(stage);
    std::error_code unreadable;
    (void)fs::read_symlink(entry / "exe", unreadable);
    // The missing executable link is the condition under test, so it is confirmed before the
    // snapshot is taken.
    EXPECT_TRUE(unreadable) << static_cast<int>(stage);
    const auto processes = snapshot_processes();
    EXPECT_EQ(std::count_if(processes.begin(), processes.end(),
                            [&](const ProcessEntry& p) { return p.pid == static_cast<std::uint32_t>(ended->pid()); }),
              0)
        << static_cast<int>(stage);
  }
}

}  // namespace
}  // namespace zoq
