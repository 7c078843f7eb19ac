/*
 * Publishes a release into an engines directory and checks what is on disk after success, refusal,
 * failure and a kill. The tree is built in a stage directory beside its destination and then
 * renamed to the installation's UUID, so names under engines_ show how far a run came. Tests
 * change engine_ or archives_ first; a change to engine_ takes effect only after reload(). Staging
 * is also tested alone, with a made-up amount of free space.
 */
#include "zoq/distribution/install/installed_release.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <set>

#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/outcome.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/zip_builder.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kAll{"docs", "runtime", "samples"};
constexpr std::uint64_t kUnlimited = ~0ull;

// Only the last byte differs between calls, which gives one test several distinct destinations.
// The nil identity, Uuid{}, is refused.
Uuid uuid(std::uint8_t last) {
  Uuid id;
  id.bytes[0] = 0x12;
  id.bytes[6] = 0x40;
  id.bytes[15] = last;
  return id;
}

// A missing path or a plain file gives an empty set, where the iterator would throw. The staging
// tests rely on this when the parent is one of those.
std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class Installing : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    engine_ = testing::write_engine_release(dir_ / "source");
    reload();
    for (const auto& target : engine_.archives) {
      archives_.push_back({target, dir_ / "source" / target.path, LockFile{}});
    }
  }

  // The release as a repository would have verified it, from `manifest`.
  void reload() {
    // Builds the release again from engine_ as it stands. Without this call release_ would keep
    // the manifest from before the change.
    release_.emplace(zoq::testing::verified_engine_release(engine_, dir_ / "source"));
  }

  // Replaces the disk space probe with one that returns free, so limits can be tested to the byte
  // on any machine.
  std::string stage(std::uint64_t budget, std::uint64_t free, const fs::path& parent) {
    // The staged result is a temporary that is gone at the end of this statement. The loop below
    // therefore expects no stage even after a success that was never published.
    std::string result = testing::outcome(
        stage_release(*release_, kAll, archives_, parent, budget,
                      [free](const fs::path&) -> std::expected<std::uint64_t, IoError> { return free; }));
    for (const auto& name : names(parent)) EXPECT_FALSE(name.starts_with(".zoq-stage-")) << "a stage was left";
    return result;
  }

  testing::TempDir dir_;
  testing::EngineRelease engine_;
  std::optional<repository::VerifiedRelease> release_;
  std::vector<VerifiedArchive> archives_;
  // Neither data nor engines exists at the start, so a successful install has to create both, and
  // a refusal before that leaves no trace.
  fs::path engines_ = dir_ / "data/engines";
};

TEST_F(Installing, PublishesARunnableTreeWithItsReceipt) {
  const auto installed = install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, uuid(1));
  ASSERT_EQ(testing::outcome(installed), "ok");
  const std::string id = format_uuid(uuid(1));
  // The published tree is the only entry: the stage was renamed, not copied and left behind.
  EXPECT_EQ(names(engines_), std::set<std::string>{id});
  EXPECT_EQ(installed->root, fs::canonical(engines_) / id);
  EXPECT_EQ(installed->binary_dir, installed->root / "bin");
  // The receipt lists the components in the order of the plan, not in the order of kAll.
  EXPECT_EQ(installed->manifest.components, (std::vector<std::string>{"runtime", "docs", "samples"}));

  // The size and digest recorded in the receipt must describe the copy that lies in the tree,
  // because a later audit compares the two.
  const std::string copy = testing::read_file(installed->root / ".zoq-launcher/release.json");
  EXPECT_EQ(copy.size(), installed->manifest.release_manifest.size);
  EXPECT_EQ(testing::sha256_hex(copy), installed->manifest.release_manifest.sha256);
  const auto receipt = read_installation_manifest(testing::read_file(installed->root / "zoqInstallation.json"));
  ASSERT_TRUE(receipt);
  EXPECT_EQ(*receipt, installed->manifest);
  EXPECT_EQ(receipt->installation_id, id);

  // Running the editor shows that unpacking kept the execute permission as well as the content.
  FILE* editor = ::popen((installed->binary_dir / "zoqEditor.exe").c_str(), "r");
  ASSERT_NE(editor, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, editor), nullptr);
  EXPECT_EQ(::pclose(editor), 0);
  EXPECT_STREQ(line, "zoqEditor\n");

  const auto json = serialize_installed_release(*installed);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->starts_with("{\"root\":\"" + installed->root.string() + "\",\"binary_dir\":\"" +
                                installed->binary_dir.string() + "\",\"manifest\":{\"schema_version\":1,"));
}

// One case has the wrong platform and the other the wrong architecture, so either alone is enough
// for a refusal. The engines directory must not even have been created.
TEST_F(Installing, RefusesAnotherHostBeforeCreatingAnything) {
  for (auto [platform, architecture] : {std::pair{Platform::windows, Architecture::x86_64},
                                        std::pair{Platform::linux_, Architecture::aarch64}}) {
    engine_.manifest.build.platform = platform;
    engine_.manifest.build.architecture = architecture;
    reload();
    EXPECT_EQ(testing::outcome(install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, uuid(1))),
              "invalid distribution metadata: release platform or architecture does not match this host");
    EXPECT_FALSE(fs::exists(engines_));
  }
  // The release still names aarch64 here, yet the identity is what gets reported, so it is checked
  // before the host.
  EXPECT_EQ(testing::outcome(install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, Uuid{})),
            "invalid distribution metadata: installation UUID must be nonzero");
}

// The earlier archives are good, so the failure comes when part of the tree may already be staged.
// That part must be gone afterwards.
TEST_F(Installing, AFailingLaterComponentLeavesNoStage) {
  // The last planned archive is cached with other bytes than signed.
  testing::write_file(dir_ / "bad.zip", "not the signed archive");
  archives_.back().path = dir_ / "bad.zip";
  EXPECT_EQ(testing::outcome(install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, uuid(1))),
            "target integrity check failed: " + archives_.back().target.path);
  EXPECT_TRUE(names(engines_).empty());
}

TEST_F(Installing, NeverTouchesAnExistingDestination) {
  const fs::path taken = engines_ / format_uuid(uuid(1));
  testing::write_file(taken / "mine.txt", "mine");
  EXPECT_EQ(testing::outcome(install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, uuid(1))),
            "invalid distribution metadata: installation destination already exists");
  EXPECT_EQ(names(taken), std::set<std::string>{"mine.txt"});

  // An empty directory made after the probe: a plain rename would replace it.
  InstallOptions options;
  // The hook runs between the check for an existing destination and the rename, which is the gap
  // another process could use. The rename must fail there instead of replacing the directory.
  options.before_rename = [](const fs::path& destination) { fs::create_directory(destination); };
  EXPECT_EQ(
      testing::outcome(install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, uuid(2), options)),
      "invalid distribution metadata: installation destination already exists");
  EXPECT_TRUE(fs::is_empty(engines_ / format_uuid(uuid(2))));
  // Both destinations are still there and no stage is left after either refusal.
  EXPECT_EQ(names(engines_), (std::set<std::string>{format_uuid(uuid(1)), format_uuid(uuid(2))}));
}

// SIGKILL cannot be caught, so no destructor in the child gets to clean up. It runs in a forked
// child so that the test process survives.
TEST_F(Installing, AKillBeforeTheRenameLeavesOnlyAStage) {
  fs::create_directories(engines_);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallOptions options;
    options.before_rename = [](const fs::path&) { ::raise(SIGKILL); };
    (void)install_staged_release(*release_, kAll, archives_, engines_, kUnlimited, uuid(1), options);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // If the hook were never reached, the child would exit with 3 and this would fail.
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto left = names(engines_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(std::regex_match(*left.begin(), std::regex(R"(\.zoq-stage-[A-Za-z0-9]{6})")));
  // The receipt is already in the stage before the rename, so a tree that appears under its UUID
  // is complete from the start.
  EXPECT_TRUE(fs::exists(engines_ / *left.begin() / "zoqInstallation.json"));
}

TEST_F(Installing, StagingChecksComeInOrderAndEqualityPasses) {
  const fs::path parent = dir_ / "parent";
  fs::create_directories(parent);
  std::uint64_t installed = 0;
  for (const auto& c : engine_.manifest.components) {
    for (const auto& f : c.files) installed += f.size;
  }
  const std::string no_room = "invalid distribution metadata: invalid staging parent or insufficient disk space";
  // Budget and free space both equal the total size of the files, and neither limit refuses that.
  // One byte less on either side fails, each with its own message.
  EXPECT_EQ(stage(installed, installed, parent), "ok");
  EXPECT_EQ(stage(installed - 1, kUnlimited, parent),
            "invalid distribution metadata: installation exceeds configured staging budget");
  EXPECT_EQ(stage(kUnlimited, installed - 1, parent), no_room);
  testing::write_file(dir_ / "file", "");
  // A parent that is a file shares its message with a full disk, while a missing parent shows the
  // plain I/O error.
  EXPECT_EQ(stage(kUnlimited, kUnlimited, dir_ / "file"), no_room);
  EXPECT_EQ(stage(kUnlimited, kUnlimited, dir_ / "missing"),
            "distribution I/O: No such file or directory (os error 2)");

  // The extra entry repeats the first target with another digest. It still counts as a duplicate,
  // and that is reported before the set or the identities are compared with the plan.
  archives_.push_back({archives_[0].target, archives_[0].path, LockFile{}});
  archives_.back().target.sha256 = std::string(64, 'f');
  EXPECT_EQ(stage(kUnlimited, kUnlimited, parent), "invalid distribution metadata: duplicate cached archive target");
  archives_.pop_back();
  // With the last archive taken out, the set is one short of the plan.
  const auto last = std::move(archives_.back());
  archives_.pop_back();
  EXPECT_EQ(stage(kUnlimited, kUnlimited, parent),
            "invalid distribution metadata: cached archive set does not match installation plan");
  // The set is complete again but one target is a byte larger than planned, which is an identity
  // mismatch and not a missing archive.
  archives_.push_back({last.target, last.path, LockFile{}});
  archives_.back().target.size += 1;
  EXPECT_EQ(stage(kUnlimited, kUnlimited, parent),
            "invalid distribution metadata: cached archive identity does not match installation plan");
}

TEST_F(Installing, StagedBuildManifestMustEqualTheRelease) {
  // Only the release in memory gets the new compiler version; the build manifest that comes out of
  // the archives still has the old one.
  engine_.manifest.build.compiler.version = "99.0";
  reload();
  EXPECT_EQ(stage(kUnlimited, kUnlimited, dir_.path()),
            "invalid distribution metadata: staged build manifest does not match release");
}

}  // namespace
}  // namespace zoq::distribution
