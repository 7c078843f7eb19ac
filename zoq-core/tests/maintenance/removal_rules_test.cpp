// The path, process and directory rules that every removal step relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "zoq/core/error_code.hpp"
#include "zoq/core/maintenance/path_within.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/core/maintenance/removal_paths.hpp"
#include "zoq/testing/running_process.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::maintenance {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string refusal(const std::expected<void, RemovalError>& result) {
  return result ? std::string("success") : result.error().display();
}

// The root counts as inside itself. "abc" shares the characters of "ab" but not the component, so
// it is outside, while the alias lies outside by its text and inside once its link is resolved.
TEST(IsPathWithin, ComponentPrefixThenTheCanonicalCandidate) {
  TempDir tmp;
  const fs::path root = tmp / "ab";
  fs::create_directories(root / "bin");
  fs::create_directories(tmp / "abc");
  fs::create_directory_symlink(root / "bin", tmp / "alias");
  struct Case {
    fs::path candidate;
    bool within;
  };
  // The trailing slash adds an empty last component to the path, which must not turn the root into
  // something else. The missing path cannot be resolved on disk, and the answer is then a plain
  // false.
  for (const Case& c : std::initializer_list<Case>{{root, true},
                                                   {root / "bin" / "tool", true},
                                                   {root.native() + "/", true},
                                                   {tmp / "abc", false},
                                                   {tmp / "abc" / "x", false},
                                                   {tmp / "missing" / "x", false},
                                                   {tmp / "alias", true}}) {
    EXPECT_EQ(is_path_within(c.candidate, root), c.within) << c.candidate;
  }
}

// The real /proc snapshot, narrowed to the test's own processes: other
// programs of a shared machine must not decide the outcome.
ProcessEnumerator only_processes(std::vector<pid_t> pids) {
  // The list is captured by value, so the enumerator stays valid after this call returns. It takes
  // a new snapshot whenever it is called.
  return [pids] {
    std::vector<ProcessEntry> mine;
    for (ProcessEntry& p : snapshot_processes())
      if (std::find(pids.begin(), pids.end(), static_cast<pid_t>(p.pid)) != pids.end()) mine.push_back(std::move(p));
    return mine;
  };
}

// The three scenes separate the two signs of use: a process wholly in the sibling directory, one
// whose executable is inside the tree, and one that only has its working directory there.
TEST(ProcessCheck, RealProcessesInsideTheTreeBlockAndASiblingDoesNot) {
  TempDir tmp;
  // The links in /proc give resolved paths. If the temporary directory were reached through a
  // link, an unresolved tree path would not match them.
  const fs::path tree = fs::canonical(tmp.path()) / "ab";
  fs::create_directories(tree / "bin" / "sub");
  fs::create_directories(tree.parent_path() / "abc");
  // A copy of sleep under the editor's name gives a real process whose executable lies in the
  // chosen directory and which does nothing but stay alive.
  fs::copy_file("/bin/sleep", tree / "bin" / "zoqEditor.exe");
  fs::copy_file("/bin/sleep", tree.parent_path() / "abc" / "zoqEditor.exe");
  fs::permissions(tree / "bin" / "zoqEditor.exe", fs::perms::owner_all);
  fs::permissions(tree.parent_path() / "abc" / "zoqEditor.exe", fs::perms::owner_all);
  {
    // It has the editor's name, and its executable and working directory are both in "abc".
    // Neither the name nor the shared characters "ab" may block.
    testing::RunningProcess sibling({(tree.parent_path() / "abc" / "zoqEditor.exe").native(), "60"},
                                    tree.parent_path() / "abc");
    EXPECT_EQ(refusal(check_engine_processes_closed(tree, only_processes({sibling.pid()}))), "success");
  }
  {
    // The working directory is outside the tree, so the executable alone has to block.
    testing::RunningProcess editor({(tree / "bin" / "zoqEditor.exe").native(), "60"}, tmp.path());
    EXPECT_EQ(refusal(check_engine_processes_closed(tree, only_processes({editor.pid()}))),
              "removal blocked: process " + std::to_string(editor.pid()) +
                  " is using the installation; close it first");
  }
  {
    // The reverse: /bin/sleep lies outside and does not have the editor's name, so only the
    // working directory, two levels below the root, can block.
    testing::RunningProcess shell({"/bin/sleep", "60"}, tree / "bin" / "sub");
    const auto blocked = check_engine_processes_closed(tree, only_processes({shell.pid()}));
    EXPECT_EQ(refusal(blocked), "removal blocked: process " + std::to_string(shell.pid()) +
                                    " is using the installation; close it first");
    // The refusal must also reach callers as the "blocked" code, apart from its text.
    EXPECT_EQ(classify_error(blocked.error()), ErrorCode::blocked);
  }
}

// Ended children named like the editor are still listed in /proc without
// an executable; they run nothing, so they do not block. This test process
// stays in the snapshot, which would otherwise be refused as empty.
TEST(ProcessCheck, ProcessesThatHaveEndedDoNotBlock) {
  // Nothing is created at this path. The check has to work from the process entries alone.
  const fs::path tree = "/engines/ab";
  using Stage = testing::EndedProcess::Stage;
  for (const Stage stage : {Stage::unreaped, Stage::exiting}) {
    const auto ended = testing::EndedProcess::start(stage, "zoqEditor.exe");
    if (!ended) GTEST_SKIP() << "user and PID namespaces are refused here";
    EXPECT_EQ(refusal(check_engine_processes_closed(tree, only_processes({ended->pid(), ::getpid()}))), "success")
        << static_cast<int>(stage);
  }
}

// A process whose main thread has ended while another thread runs on still
// runs: its leader is a zombie without links, so the other thread tells
// where it runs from, by its executable or by its working directory. This
// test process keeps the snapshot from being refused as empty.
TEST(ProcessCheck, AProcessWhoseMainThreadEndedStillBlocks) {
  TempDir tmp;
  const fs::path tree = fs::canonical(tmp.path()) / "ab";
  const fs::path outside = tree.parent_path() / "abc";
  fs::create_directories(tree / "bin");
  fs::create_directories(outside);
  struct Case {
    fs::path image;
    fs::path working_directory;
  };
  // Each case puts exactly one of the two inside the tree and the other in the sibling "abc", so a
  // check that missed either of them would let one case through.
  for (const Case& c : {Case{tree / "bin" / "zoqEditor.exe", outside}, Case{outside / "zoqEditor.exe", tree / "bin"}}) {
    SCOPED_TRACE(c.image);
    const auto editor = testing::RunningProcess::without_main_thread(c.image, c.working_directory);
    // The message carries the id of the process, not that of the thread through which its location
    // was found.
    EXPECT_EQ(refusal(check_engine_processes_closed(tree, only_processes({editor->pid(), ::getpid()}))),
              "removal blocked: process " + std::to_string(editor->pid()) +
                  " is using the installation; close it first");
  }
}

// Made-up entries reach cases that real processes cannot be relied on to produce. Each holds the
// process id, the name, the executable and the working directory, with nullopt for what could not
// be read.
TEST(ProcessCheck, WhatTheEnumeratorCannotTell) {
  const fs::path tree = "/engines/ab";
  auto only = [](std::vector<ProcessEntry> processes) { return [processes] { return processes; }; };
  struct Case {
    std::vector<ProcessEntry> processes;
    std::string outcome;
  };
  // An empty list is refused, as it cannot show that nothing runs. Process 41 has the editor's
  // name in another letter case and no known location, so it blocks, while 42 is as unknown but
  // has an unrelated name. For 43 an executable elsewhere is enough without a working directory,
  // and for 44 "/engines/ab/./bin" has to be recognised as lying inside "/engines/ab".
  const std::vector<Case> cases{
      {{}, "removal blocked: process enumeration unavailable"},
      {{{41, "ZOQeditor.exe", std::nullopt, std::nullopt}}, "removal blocked: cannot determine location of ZOQ process 41"},
      {{{42, "bash", std::nullopt, std::nullopt}}, "success"},
      {{{43, "zoqEditor.exe", fs::path("/elsewhere/zoqEditor.exe"), std::nullopt}}, "success"},
      {{{44, "bash", std::nullopt, fs::path("/engines/ab/./bin")}},
       "removal blocked: process 44 is using the installation; close it first"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(check_engine_processes_closed(tree, only(c.processes))), c.outcome);
}

TEST(RemovalPaths, PlanChecksIdentityThenTheRegisteredRoot) {
  TempDir tmp;
  const fs::path engines = fs::canonical(tmp.path()) / "engines";
  fs::create_directories(engines);
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // The registered root may end in a slash. The plan returns it without one, as the comparison
  // below needs: paths with and without a trailing slash are not equal.
  auto plan = plan_engine_quarantine(engines, uuid, engines.native() + "/" + uuid + "/");
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->root, engines / uuid);
  EXPECT_EQ(plan->quarantine, engines / (".zoq-removed-" + uuid));

  struct Case {
    fs::path engines;
    std::string uuid;
    fs::path root;
    std::string text;
  };
  // The first id does not parse at all. The uppercase, braced and all-zero forms get past that but
  // are refused as identities, even though the root given with them is the right one. A missing
  // engines directory is refused in the same way. Only the last case has a good identity and fails
  // on the registered root alone.
  const std::vector<Case> cases{
      {engines, "not-a-uuid", engines / "not-a-uuid", "invalid installation UUID"},
      {engines, "0F8FAD5B-D9CB-469F-A165-70867728950E", engines / uuid, "invalid managed root or installation identity"},
      {engines, "{" + uuid + "}", engines / uuid, "invalid managed root or installation identity"},
      {engines, "00000000-0000-0000-0000-000000000000", engines / uuid, "invalid managed root or installation identity"},
      {tmp / "no-engines", uuid, tmp / "no-engines" / uuid, "invalid managed root or installation identity"},
      {engines, uuid, tmp / "elsewhere" / uuid, "registry root is not the expected managed UUID directory"},
  };
  for (const Case& c : cases) {
    auto refused = plan_engine_quarantine(c.engines, c.uuid, c.root);
    ASSERT_FALSE(refused) << c.uuid;
    EXPECT_EQ(refused.error().display(), "removal blocked: " + c.text);
  }
}

// A missing directory is an ordinary answer, not an error, so a caller can tell a tree that has
// gone from something it must not touch.
TEST(RemovalPaths, InspectionTellsPlainDirectoriesFromEverythingElse) {
  TempDir tmp;
  fs::create_directories(tmp / "dir");
  testing::write_file(tmp / "file", "x");
  fs::create_directory_symlink(tmp / "dir", tmp / "link");
  EXPECT_EQ(inspect_removal_directory(tmp / "dir").value(), DirectoryPresence::Present);
  EXPECT_EQ(inspect_removal_directory(tmp / "missing").value(), DirectoryPresence::Absent);
  // The link leads to a real directory and is still refused, so the inspection judges the link
  // itself and does not follow it.
  for (const fs::path& p : {tmp / "file", tmp / "link"})
    EXPECT_EQ(inspect_removal_directory(p).error().display(), "removal blocked: not a normal directory: " + p.native());
}

}  // namespace
}  // namespace zoq::core::maintenance
