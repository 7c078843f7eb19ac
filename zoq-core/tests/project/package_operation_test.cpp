// Package operations over a repository signed by the TUF peer and a real
// package store.
#include "zoq/core/project/package_operation.hpp"

#include <sys/stat.h>

#include "package_repository_fixture.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/testing/lock_holder.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;
using zoq::testing::read_file;
using zoq::testing::write_file;

// Adds to the fixture a way to run an operation with or without a repository, and helpers to look
// at lockfile replacement and at the package roots an index lists.
class PackageOperations : public PackageRepositoryFixture {
 protected:
  std::expected<PreparedEnvironment, ProjectError> run(PackageOperation operation, bool online = true,
                                                       const AcquiredPackagesHook& hook = {}) {
    std::optional<dist::repository::TrustedRepository> repo;
    // Offline runs pass a null repository, so the operation has only the lockfile and the local
    // store to work from. The optional keeps the repository alive until the call returns.
    if (online) repo.emplace(repository());
    return run_project_package_operation(*app, kPackageProjectId, installation, operation, repo ? &*repo : nullptr,
                                         hook);
  }
  static ino_t inode(const fs::path& path) {
    struct stat st{};
    // Equal bytes cannot tell an untouched file from one replaced by an identical copy, but the
    // replacement would normally have another inode. A failed stat gives 0.
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  static std::vector<std::string> roots_of(const fs::path& index) {
    std::vector<std::string> roots;
    const std::string text = read_file(index);
    // Takes each quoted string that begins with a slash, so absolute paths. For "/a/b" with its
    // opening quote at 0 and its closing quote at 5, the length is 5 - 0 - 1 = 4, which is /a/b
    // without quotes.
    for (std::size_t at = text.find("\"/"); at != std::string::npos; at = text.find("\"/", at + 1))
      roots.push_back(text.substr(at + 1, text.find('"', at + 1) - at - 1));
    return roots;
  }
};

// The steps build on each other and cannot be reordered: resolve fills the store that the offline
// restore needs, update makes the new lock, and the repair works on the package that update
// installed.
TEST_F(PackageOperations, ResolveRestoreOfflineUpdateAndRepair) {
  const auto project = make_project({"org.zoq.terrain"});
  // The project was locked when only terrain 1.0.0 was offered.
  zoq::testing::write_resolved_lock(project, std::vector{packages()[0]}, build);
  const std::string locked_once = read_file(project.lock());

  // resolve keeps the locked choice: the lock file is left as it is.
  const ino_t before = inode(project.lock());
  auto resolved = run(PackageOperation::resolve);
  ASSERT_TRUE(resolved) << resolved.error().display();
  EXPECT_EQ(resolved->project, kPackageProjectId);
  EXPECT_EQ(resolved->engine_build, build.build_id);
  // Terrain 1.1.0 is on offer by now, but the lock names 1.0.0 and resolve stays with it.
  EXPECT_EQ(resolved->artifacts, std::vector<std::string>{packages()[0].artifact.artifact});
  EXPECT_EQ(read_file(project.lock()), locked_once);
  EXPECT_EQ(inode(project.lock()), before) << "an unchanged lock is not rewritten";
  ASSERT_TRUE(resolved->index);
  const auto roots = roots_of(*resolved->index);
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(roots[0]) / "zoqPluginArtifact.json"));

  // restore offline: everything is in the store already.
  fs::remove(*resolved->index);
  // The index was deleted just above, so it has to be written again from the lock and the store
  // alone, at the same path and with the same package root.
  auto offline = run(PackageOperation::restore, false);
  ASSERT_TRUE(offline) << offline.error().display();
  EXPECT_EQ(offline->index, resolved->index);
  EXPECT_EQ(roots_of(*offline->index), roots);
  EXPECT_EQ(inode(project.lock()), before);

  // update drops the preference for the locked choice.
  auto updated = run(PackageOperation::update);
  ASSERT_TRUE(updated) << updated.error().display();
  // The requirement also admits 1.1.0, so without the old lock's preference the newer package
  // wins.
  EXPECT_EQ(updated->artifacts, std::vector<std::string>{packages()[1].artifact.artifact});
  const std::string new_lock = read_file(project.lock());
  EXPECT_NE(new_lock, locked_once);
  // The index path depends on the lock text. A new lock therefore leads to a new index instead of
  // overwriting the earlier one.
  EXPECT_EQ(updated->index, prepared_environment_index_path(paths.data, *read_project_manifest(project.manifest), new_lock));
  EXPECT_TRUE(fs::exists(*resolved->index)) << "the index of the earlier lock stays";

  // A tampered package fails a restore and is replaced by a repair.
  const auto updated_roots = roots_of(*updated->index);
  ASSERT_EQ(updated_roots.size(), 1u);
  const fs::path library = fs::path(updated_roots[0]) / "bin" / "libcore.so";
  std::string bytes = read_file(library);
  // Turns the first 'c' into a 'b' and keeps the length at 3000 bytes, so a check of file sizes
  // alone would not notice the change.
  bytes[0] ^= 1;
  write_file(library, bytes);
  EXPECT_FALSE(run(PackageOperation::restore, false));
  // A repair needs a fresh copy of the damaged package, and with no repository there is nowhere to
  // get it from.
  EXPECT_FALSE(run(PackageOperation::repair, false));
  auto repaired = run(PackageOperation::repair);
  ASSERT_TRUE(repaired) << repaired.error().display();
  const auto repaired_roots = roots_of(*repaired->index);
  ASSERT_EQ(repaired_roots.size(), 1u);
  EXPECT_NE(repaired_roots[0], updated_roots[0]) << "a repair installs a new copy";
  EXPECT_EQ(read_file(fs::path(repaired_roots[0]) / "bin" / "libcore.so"), std::string(3000, 'c'));
  // The offline restore that failed after the damage passes again, because it now finds the
  // repaired copy. The lock stays as update wrote it, since a repair changes the installed copy
  // and not the choice of package.
  EXPECT_TRUE(run(PackageOperation::restore, false));
  EXPECT_EQ(read_file(project.lock()), new_lock);
}

TEST_F(PackageOperations, ResolveWritesTheFirstLockAndAnOfflineRestoreNeedsThePackages) {
  const auto project = make_project({"org.zoq.water"});
  // With no lock there is nothing to restore, and a restore does not resolve by itself.
  auto refused = run(PackageOperation::restore, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid distribution metadata: resolve this project before restoring its packages");
  EXPECT_EQ(run(PackageOperation::resolve, false).error().display(),
            "invalid distribution metadata: resolution requires an authenticated repository");

  // A lock made elsewhere, for packages this store never received.
  zoq::testing::write_resolved_lock(project, packages(), build);
  // The lock is valid this time, so the refusal comes from the store, which holds none of the
  // packages.
  auto missing = run(PackageOperation::restore, false);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("offline store cannot restore or repair"), std::string::npos)
      << missing.error().display();

  // Removing the lock makes the next resolve start without an earlier choice.
  fs::remove(project.lock());
  auto resolved = run(PackageOperation::resolve);
  ASSERT_TRUE(resolved) << resolved.error().display();
  const std::string lock = read_file(project.lock());
  EXPECT_TRUE(dist::parse_plugin_lock(lock));
  EXPECT_TRUE(fs::exists(*resolved->index));

  // One appended newline in the requirements is enough to make the lock stale, though the packages
  // are all in the store.
  write_file(project.requirements(), read_file(project.requirements()) + "\n");
  EXPECT_EQ(run(PackageOperation::restore, false).error().display(), "invalid distribution metadata: stale plugin lockfile");
}

TEST_F(PackageOperations, AnEditDuringTheDownloadWritesNothing) {
  const auto project = make_project({"org.zoq.water"});
  const std::string requirements = read_file(project.requirements());
  // Each pass changes one file while the operation is running and must then put the project back,
  // or the next pass would start from the damage of the last.
  for (const char* edit : {"manifest", "lock", "deleted manifest", "deleted requirements"}) {
    const std::string manifest = read_file(project.manifest);
    // The hook runs inside the operation, after it has read the project and before it writes
    // results. An edit made here is one that the operation has to detect by looking at the files
    // again.
    auto failed = run(PackageOperation::resolve, true, [&] {
      const std::string_view what = edit;
      if (what == "manifest") {
        write_file(project.manifest, manifest + " ");
      } else if (what == "lock") {
        // The project had no lock when the operation began, so the appearance of one is a change
        // as well.
        write_file(project.lock(), "{}");
      } else {
        fs::remove(what == "deleted manifest" ? project.manifest : project.requirements());
      }
    });
    ASSERT_FALSE(failed) << edit;
    EXPECT_EQ(failed.error().display(),
              "invalid distribution metadata: project dependencies changed during package preparation");
    // The lock on the preparation stays in this directory; an index file beside it would mean that
    // the operation published a result despite the edit.
    const fs::path environments = paths.data / "plugin-environments" / std::string(kPackageProjectId);
    for (const auto& entry : fs::directory_iterator(environments))
      EXPECT_EQ(entry.path().filename(), "prepare.lock") << "no index was written";
    if (std::string_view(edit) == "lock") {
      // The foreign lock must survive, not be overwritten by the resolved one. It is then removed
      // so that the following passes begin without a lock.
      EXPECT_EQ(read_file(project.lock()), "{}");
      fs::remove(project.lock());
    }
    write_file(project.manifest, manifest);
    write_file(project.requirements(), requirements);
  }
}

TEST_F(PackageOperations, RefusalsBeforeAnyNetworkAccess) {
  // The manifest asks for engine 1.5.0 while the installed build is 1.2.3.
  make_project({"org.zoq.water"}, "1,5,0");
  // There is no repository either, yet the message is about the build, which shows that
  // compatibility is checked first.
  auto newer = run(PackageOperation::resolve, false);
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().display(), "invalid distribution metadata: select an Engine build compatible with the project");

  const fs::path prepare = paths.data / "plugin-environments" / std::string(kPackageProjectId) / "prepare.lock";
  // While the holder has the lock, a second operation on the project fails at once instead of
  // waiting. The project has no lockfile, so the busy message also shows that this lock is taken
  // before that is noticed.
  zoq::testing::LockHolder holder(prepare, true);
  auto busy = run(PackageOperation::restore, false);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(),
            "invalid distribution metadata: project package operation is already running: Resource temporarily "
            "unavailable (os error 11)");

  auto unknown = run_project_package_operation(*app, "00000000-0000-4000-8000-000000000000", installation,
                                               PackageOperation::restore, nullptr);
  ASSERT_FALSE(unknown);
  // An id that is not registered fails in the project lookup and keeps its storage error type.
  EXPECT_TRUE(std::holds_alternative<StorageError>(unknown.error().value()));
  EXPECT_EQ(parse_package_operation("repair"), PackageOperation::repair);
  // Operation names are matched with their case.
  EXPECT_EQ(parse_package_operation("Repair"), std::nullopt);
}

}  // namespace
}  // namespace zoq::core::project
