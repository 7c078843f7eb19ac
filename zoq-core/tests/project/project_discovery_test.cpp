/*
 * Runs project discovery, manifest rereading and relocation against real directory trees built in
 * a temporary directory. Each walk test writes manifests with manifest_text, calls
 * discover_projects and compares the projects and diagnostics it returns. Problems met below the
 * start land in the diagnostics, while a missing start or a failed read of the start directory
 * fails the whole call. One test also installs a process-wide choice hook that injects read
 * errors, and it has to be cleared before other tests run.
 */
#include "zoq/core/project/project_discovery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "zoq/base/directory_listing.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

// The number is zero-padded to twelve digits and becomes the last UUID group, so 7 gives
// 00000000-0000-4000-8000-000000000007. Manifests in one tree need different numbers to count as
// different projects. Doubled braces are fmt's escape for a literal brace.
std::string manifest_text(int n, std::string_view name) {
  return fmt::format(
      "Project {{ unsigned_int32 %FormatVersion{{1}} string %ID{{\"00000000-0000-4000-8000-{:012}\"}}"
      " unsigned_int32 %EngineVersion{{1,0,0}} string %Name{{\"{}\"}} }}",
      n, name);
}

// Keeps the order of the discovery, so comparing the result with a list checks the sorting too.
std::vector<std::string> names(const ProjectDiscovery& d) {
  std::vector<std::string> out;
  for (const auto& p : d.projects) out.push_back(p.name);
  return out;
}

class ProjectDiscoveryWalk : public ::testing::Test {
 protected:
  TempDir dir;
  // Diagnostics and the hook's subject carry the resolved path, which differs from dir.path() when
  // the temporary directory is itself reached through a link.
  std::filesystem::path root() { return std::filesystem::canonical(dir.path()); }
};

TEST_F(ProjectDiscoveryWalk, FindsProjectsSortedByPathAndSkipsReservedNames) {
  write_file(dir / "b/zoqProject", manifest_text(1, "Zed"));
  write_file(dir / "a/x/zoqProject", manifest_text(2, "Alpha"));
  // The walk does not descend into a project, so this manifest below a/x must stay unlisted.
  write_file(dir / "a/x/inner/zoqProject", manifest_text(3, "Hidden inside a project"));
  write_file(dir / "output/zoqProject", manifest_text(4, "lower-case output"));
  // Reserved names match by case: "Output" is skipped here, while "output" above is an ordinary
  // directory and its project is expected.
  for (std::string_view skip : {".git", "Output", "Workspace", "AssetCache", "node_modules"}) {
    write_file(dir / std::string(skip) / "p/zoqProject", manifest_text(5, skip));
  }
  std::filesystem::create_directory_symlink(dir / "b", dir / "c-link");
  auto found = discover_projects(dir.path());
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(names(*found), (std::vector<std::string>{"Alpha", "Zed", "lower-case output"}));
  EXPECT_TRUE(found->diagnostics.empty());
}

TEST_F(ProjectDiscoveryWalk, DepthFiveIsExaminedButNotListed) {
  // Directory 5 lies five levels below the start and is still checked for a manifest. Its children
  // are not visited, so f, at level six in the next tree, stays unfound.
  write_file(dir / "1/2/3/4/5/zoqProject", manifest_text(1, "five"));
  write_file(dir / "a/b/c/d/e/f/zoqProject", manifest_text(2, "six"));
  auto found = discover_projects(dir.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(names(*found), std::vector<std::string>{"five"});
}

TEST_F(ProjectDiscoveryWalk, StartOnAProjectOrAFile) {
  write_file(dir / "p/zoqProject", manifest_text(1, "self"));
  write_file(dir / "p/sub/zoqProject", manifest_text(2, "nested"));
  auto self = discover_projects(dir / "p");
  ASSERT_TRUE(self);
  EXPECT_EQ(names(*self), std::vector<std::string>{"self"});

  write_file(dir / "file.txt", "x");
  // A start that exists but is not a directory is a success with one diagnostic, unlike the absent
  // start below, which is an error.
  auto file = discover_projects(dir / "file.txt");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->projects.empty());
  EXPECT_EQ(file->diagnostics,
            std::vector<std::string>{(root() / "file.txt").string() + ": Not a directory (os error 20)"});

  auto missing = discover_projects(dir / "absent");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<IoError>(missing.error().value()));
}

TEST_F(ProjectDiscoveryWalk, UnreadableManifestsAndDuplicatesByLink) {
  write_file(dir / "bad/zoqProject", "Project {");
  // The byte FF never occurs in UTF-8. The manifest itself is well formed, so the path alone
  // causes the diagnostic, which shows the byte as U+FFFD (EF BF BD).
  write_file(dir / "n\xFFme/zoqProject", manifest_text(1, "odd"));
  auto found = discover_projects(dir.path());
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->projects.empty());
  std::vector<std::string> diagnostics = found->diagnostics;
  // Sorted in a copy, so the check does not depend on the order in which the walk met the two
  // directories.
  std::sort(diagnostics.begin(), diagnostics.end());
  EXPECT_EQ(diagnostics, (std::vector<std::string>{(root() / "bad").string() + ": Expected OpenDDL field",
                                                   (root() / "n\xEF\xBF\xBDme").string() +
                                                       ": Project path is not Unicode"}));

  // A project directory reached twice (a linked manifest) is listed once.
  std::filesystem::remove_all(dir / "bad");
  std::filesystem::remove_all(dir / "n\xFFme");
  write_file(dir / "real/zoqProject", manifest_text(2, "once"));
  std::filesystem::create_directories(dir / "other");
  std::filesystem::create_symlink(dir / "real/zoqProject", dir / "other/zoqProject");
  auto once = discover_projects(dir.path());
  ASSERT_TRUE(once);
  EXPECT_EQ(names(*once), std::vector<std::string>{"once"});
}

TEST_F(ProjectDiscoveryWalk, Limits) {
  // Small limits keep the tree small; the default values are the same code.
  for (int i = 0; i < 30; ++i) std::filesystem::create_directories(dir / fmt::format("d{:02}", i));
  write_file(dir / "w/file", "entries count, files included");
  for (int i = 0; i < 30; ++i) write_file(dir / fmt::format("w/p{:02}/zoqProject", i), manifest_text(i + 1, "p"));
  auto wide = discover_projects(dir / "w", {.directories = 100, .entries_per_directory = 10});
  ASSERT_TRUE(wide);
  EXPECT_TRUE(wide->diagnostics.empty());
  // w holds 31 entries, 30 projects and one plain file, of which ten are read. Directory order is
  // unspecified, so the file may or may not be among them, leaving nine or ten projects.
  EXPECT_GE(wide->projects.size(), 9u);
  EXPECT_LE(wide->projects.size(), 10u);
  std::filesystem::remove_all(dir / "w");

  // The 30 empty directories exceed the limit of 8. The walk still succeeds and reports the limit
  // it hit, whereas the entry limit above cuts the listing silently.
  auto limited = discover_projects(dir.path(), {.directories = 8});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->diagnostics, std::vector<std::string>{"Discovery stopped at directory limit (8)"});

  write_file(dir / "d05/zoqProject", manifest_text(1, "p"));
  // With no room for pending directories nothing below the start is queued, so the project in d05
  // is not reached.
  auto none = discover_projects(dir.path(), {.pending = 0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->projects.empty());
}

// The choice hook of the test below fails every read of `directory` past
// the first `good_reads`.
struct FailingReads {
  std::filesystem::path directory;
  std::size_t good_reads = 0;
  std::size_t reads = 0;
};
// The hook captures nothing and finds its state here. Each case must reset it before its walk, or
// reads counted earlier would use up its good ones.
FailingReads failing_reads;

TEST_F(ProjectDiscoveryWalk, ACutOffListingNeverReadsPastItsBound) {
  struct Case {
    const char* name;
    DiscoveryLimits limits;
    std::size_t good_reads;
    std::optional<std::size_t> projects;  // none: the discovery fails with the read's error
  };
  // Three project directories exist. With a bound of 2 and two good reads, a third read would
  // fail, so success shows that the listing stopped at its bound. With a bound of 3 the third read
  // is allowed, and its error must surface.
  const Case cases[] = {
      {"at the entry limit", {.entries_per_directory = 2}, 2, 2},
      {"at the pending limit", {.pending = 2}, 2, 2},
      {"pending full before the first read", {.pending = 0}, 0, 0},
      {"a read within the bounds fails", {.entries_per_directory = 3}, 2, std::nullopt},
  };
  for (int i = 0; i < 3; ++i) write_file(dir / fmt::format("p{}/zoqProject", i), manifest_text(i + 1, "p"));
  set_test_choice_hook([](std::string_view point, std::string_view subject) {
    // The counter comes last in the condition, so reads of other directories and other test points
    // do not advance it.
    return point == kDirectoryReadFailsPoint && subject == failing_reads.directory.native() &&
           ++failing_reads.reads > failing_reads.good_reads;
  });
  // Clears the hook on every way out of the test, including an early return.
  const struct Unhook {
    ~Unhook() { set_test_choice_hook(nullptr); }
  } unhook;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failing_reads = {root(), c.good_reads, 0};
    const auto found = discover_projects(dir.path(), c.limits);
    if (!c.projects) {
      // Expectations that do not return let the remaining cases run, hence the separate check
      // before the error is touched.
      EXPECT_FALSE(found);
      if (!found) {
        EXPECT_EQ(found.error().display(), "Input/output error (os error 5)");
      }
      continue;
    }
    EXPECT_TRUE(found) << found.error().display();
    if (!found) continue;
    EXPECT_EQ(found->projects.size(), *c.projects);
    EXPECT_TRUE(found->diagnostics.empty());
  }
}

TEST_F(ProjectDiscoveryWalk, DirectoryLimitAtDefaultEndsTheWalkWithItsDiagnostic) {
  // 2100 directories exceed the default limit of 2048, so the walk must end early.
  for (int i = 0; i < 2100; ++i) std::filesystem::create_directory(dir / fmt::format("d{}", i));
  write_file(dir / "zz/a/zoqProject", manifest_text(1, "a"));
  auto found = discover_projects(dir.path());
  ASSERT_TRUE(found);
  ASSERT_FALSE(found->diagnostics.empty());
  // Only the last diagnostic is fixed: the limit message has to close the list, whatever precedes
  // it.
  EXPECT_EQ(found->diagnostics.back(), "Discovery stopped at directory limit (2048)");
}

TEST(ProjectReread, IdentityAndRelocation) {
  TempDir dir;
  write_file(dir / "p/zoqProject", manifest_text(7, "P"));
  const std::string id = "00000000-0000-4000-8000-000000000007";
  ASSERT_TRUE(reread_project_manifest_task(id, dir / "p/zoqProject"));
  EXPECT_EQ(reread_project_manifest_task("00000000-0000-4000-8000-000000000008", dir / "p/zoqProject")
                .error()
                .display(),
            "Project UUID changed.");
  EXPECT_EQ(reread_project_manifest_task(id, dir / "q").error().display(), "No such file or directory (os error 2)");

  write_file(dir / "moved/zoqProject", manifest_text(7, "P"));
  // The identity matches, but a relocation is accepted only once the old manifest is gone, since
  // two copies would share one UUID.
  EXPECT_EQ(relocate_project_manifest(dir / "p/zoqProject", dir / "moved").error().display(),
            "Original manifest still exists; refusing to replace it with a duplicate");
  std::filesystem::remove(dir / "p/zoqProject");
  auto moved = relocate_project_manifest(dir / "p/zoqProject", dir / "moved");
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(moved->id, id);
  write_file(dir / "file", "x");
  // The old path runs through a regular file, so looking it up gives ENOTDIR instead of ENOENT.
  auto not_dir = relocate_project_manifest(dir / "file/zoqProject", dir / "moved");
  EXPECT_TRUE(not_dir);  // ENOTDIR counts as not found
}

}  // namespace
}  // namespace zoq::core::project
