// An installation killed by SIGKILL at each of its named points, in a real
// child process, then the database reopened and the next step run: every
// interruption leaves a pending row plus no tree, a stage, or a complete tree,
// never a half registration, and recovery or a new install can go on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/distribution/install/installation_audit.hpp"
#include "zoq/distribution/install/staged_release.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/kill_harness.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/zip_builder.hpp"

namespace zoq::core::install {
namespace {

namespace fs = std::filesystem;

ApplicationState open_state(const fs::path& home) {
  auto paths = ApplicationPaths::under(home / "data", home / "config", home / "cache");
  if (!create_application_directories(paths)) throw std::runtime_error("directories");
  auto state = open_application_storage(paths);
  if (!state) throw std::runtime_error(state.error().display());
  return std::move(*state);
}

// The release written by write_engine_release, read back from its files.
distribution::repository::VerifiedRelease release_from(const fs::path& source) {
  const std::string path = "releases/zoq-1.2.3/release.json";
  std::string bytes = testing::read_file(source / path);
  auto manifest = distribution::read_release_manifest(bytes);
  if (!manifest) throw std::runtime_error(manifest.error().display());
  distribution::Target target{path, bytes.size(), testing::sha256_hex(bytes)};
  return {std::move(*manifest), std::move(target), std::move(bytes)};
}

const std::vector<std::string> kSelection{"runtime", "docs", "samples"};

// The archives as the download hands them over (read from the source tree).
std::vector<distribution::VerifiedArchive> archives_of(const distribution::repository::VerifiedRelease& release,
                                                       const fs::path& source) {
  const auto plan = distribution::plan_release_installation(release.manifest, kSelection).value();
  std::vector<distribution::VerifiedArchive> out;
  for (const auto& target : plan.archives) {
    out.push_back({target, source / target.path, LockFile{}});
  }
  return out;
}

std::expected<CreatedInstallation, InstallError> install(const ApplicationState& state, const fs::path& source) {
  const auto release = release_from(source);
  return create_installation_job(state, release, kSelection, archives_of(release, source), ~0ull);
}

// The killed install runs here: this binary again, filtered to this test.
TEST(InstallationKillChild, InstallsTheSourceRelease) {
  const char* home = std::getenv("ZOQ_INSTALL_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as the child of a kill test";
  ASSERT_TRUE(testing::install_kill_point_hook());
  const ApplicationState state = open_state(home);
  auto created = install(state, std::getenv("ZOQ_INSTALL_CHILD_SOURCE"));
  ASSERT_TRUE(created) << created.error().display();
}

struct Journal {
  std::string id, state;
  std::int64_t installations = 0, managed = 0;
};

Journal only_job(const ApplicationState& state) {
  auto row = state.pool.call([](storage::Connection& c) -> std::expected<Journal, StorageError> {
    auto job = ZOQ_TRY(c.prepare("SELECT id || ' ' || state FROM installation_jobs"));
    const std::string text = ZOQ_TRY(job.fetch_scalar<std::string>());
    auto installations = ZOQ_TRY(c.prepare("SELECT count(*) FROM installations"));
    auto managed = ZOQ_TRY(c.prepare("SELECT count(*) FROM managed_installations"));
    const auto installed = ZOQ_TRY(installations.fetch_scalar<std::int64_t>());
    const auto managed_count = ZOQ_TRY(managed.fetch_scalar<std::int64_t>());
    return Journal{text.substr(0, text.find(' ')), text.substr(text.find(' ') + 1), installed, managed_count};
  });
  if (!row) throw std::runtime_error(row.error().display());
  return *row;
}

std::vector<std::string> stages_in(const fs::path& engines) {
  std::vector<std::string> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(engines, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(distribution::kStagePrefix)) out.push_back(name);
  }
  return out;
}

TEST(InstallationKill, EveryNamedPointLeavesAPendingRowThatTheNextStepCanFinish) {
  enum class Left { nothing, stage, tree };
  struct Case {
    std::string point;
    Left left;
  };
  const std::vector<Case> cases = {
      {std::string(kJournalInsertedPoint), Left::nothing},
      // After the first component, with two more to extract.
      {std::string(distribution::kComponentExtractedPoint) + ":runtime", Left::stage},
      {std::string(kTreePublishedPoint), Left::tree},
  };
  const testing::TempDir shared;
  testing::write_engine_release(shared / "source");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    const testing::TempDir home;
    const auto killed = testing::run_until_killed_at(
        {"/proc/self/exe", "--gtest_filter=InstallationKillChild.*"}, c.point,
        {"ZOQ_INSTALL_CHILD_HOME=" + home.path().string(), "ZOQ_INSTALL_CHILD_SOURCE=" + (shared / "source").string()});
    ASSERT_TRUE(killed.reached) << killed.describe();

    const ApplicationState state = open_state(home.path());
    const fs::path engines = state.paths.data / "engines";
    const Journal journal = only_job(state);
    EXPECT_EQ(journal.state, "pending");
    EXPECT_EQ(journal.installations, 0);
    EXPECT_EQ(journal.managed, 0);
    const auto uuid = distribution::parse_uuid(journal.id);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(fs::exists(engines / journal.id), c.left == Left::tree);
    EXPECT_EQ(stages_in(engines).size(), c.left == Left::stage ? 1u : 0u);

    const auto release = release_from(shared / "source");
    auto verified = distribution::verify_managed_installation(engines, *uuid, release.target, kSelection);
    if (c.left == Left::tree) {
      // Recovery's road: the tree verifies against its journal and is published.
      ASSERT_TRUE(verified) << verified.error().display();
      auto record = publish_installation_job(state, *verified);
      ASSERT_TRUE(record) << record.error().display();
      EXPECT_TRUE(record->is_default);
      const Journal published = only_job(state);
      EXPECT_EQ(published.state, "completed");
      EXPECT_EQ(published.managed, 1);
    } else {
      // No tree to publish (recovery marks such a row interrupted); the
      // killed install held no lock, and a new install goes through.
      EXPECT_FALSE(verified);
      auto again = install(state, shared / "source");
      ASSERT_TRUE(again) << again.error().display();
      EXPECT_TRUE(fs::exists(engines / again->installed.manifest.installation_id));
      EXPECT_EQ(stages_in(engines).size(), c.left == Left::stage ? 1u : 0u);  // the killed stage is kept
    }
  }
}

}  // namespace
}  // namespace zoq::core::install
