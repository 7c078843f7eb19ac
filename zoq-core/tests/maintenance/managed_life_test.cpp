// The whole life of managed installations over a signed repository served on
// loopback HTTPS (two releases signed by the TUF peer) and a real database:
// install, verify, tamper, repair, upgrade, move projects, uninstall into
// quarantine, restore, uninstall again and purge; and the refusals of repair
// and upgrade against the same repository.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "managed_fixture.hpp"
#include "published_fixture.hpp"
#include "zoq/core/error_code.hpp"
#include "zoq/core/maintenance/engine_replacement.hpp"
#include "zoq/core/maintenance/installation_verification.hpp"
#include "zoq/core/maintenance/project_migration.hpp"
#include "zoq/core/maintenance/quarantine.hpp"
#include "zoq/core/maintenance/removal_actions.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/release_download.hpp"
#include "zoq/storage/job_queries.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::core::maintenance {
namespace {

using namespace test;
using distribution::Channel;
// Drives engine maintenance end to end: a fixture signs two releases and serves them over HTTPS,
// and the tests install from that mirror, then verify, repair, upgrade, uninstall, restore and
// purge. Operations are linked by registry id, which changes with every new registration, while
// the uuid names the directory and the removal job. Helpers turn outcomes into text so that
// success and refusal can be compared in the same way. The upgrade rules are also tested on
// manifests and catalog entries in memory, with no server. kUnlimited is the largest 64-bit value,
// so no byte budget can exceed it.
constexpr std::uint64_t kUnlimited = ~0ull;

class ManagedLife : public PublishedFixture {
 protected:
  // The order matters: both releases must be written before the catalog names them, and the
  // catalog before signing. The server's CA file is set on the client before the repository is
  // opened, because that call connects with this client. A failure throws, which stops the test
  // before its body runs.
  ManagedLife() {
    next = testing::write_engine_release(dir / "source", {.version = "1.3.0"});
    testing::write_engine_catalog(dir / "source", {&engine, &next});
    signed_ = testing::sign_engine_release(dir / "signed", dir / "source");
    server = std::make_unique<testing::HttpsServer>(signed_.mirror);
    state->https_client.ca_file = server->ca_file();
    auto opened = open_trusted_repository(paths, {distribution::repository::RepositorySource::Kind::Https,
                                                  server->base_url()},
                                          signed_.trusted_root, state->https_client);
    if (!opened) throw std::runtime_error(opened.error().display());
    repository.emplace(std::move(*opened));
  }

  // Release `release_id` downloaded from the repository and published.
  std::int64_t install_from_repository(const std::string& release_id, const std::vector<std::string>& selection) {
    auto release = distribution::repository::read_verified_release(*repository, Channel::stable, release_id);
    EXPECT_TRUE(release) << release.error().display();
    auto plan = distribution::plan_release_installation(release->manifest, selection);
    // The archives go to the cache under the data directory, where a later repair of the same
    // release can find them.
    auto cache = distribution::open_archive_cache_under(paths.data);
    // This local state hides the member of the same name, so an installation adds nothing to
    // frames.
    distribution::ProgressState progress;
    auto archives = distribution::download_release_archives(progress, *repository, *cache, *plan);
    EXPECT_TRUE(archives) << archives.error().display();
    auto created = install::create_installation_job(*state, *release, selection, std::move(*archives), kUnlimited);
    EXPECT_TRUE(created) << created.error().display();
    // The returned id is the registry id, or 0 when the job was not created; the failure has been
    // reported by then.
    return created ? created->record.id : 0;
  }
  // Gives the outcome as JSON text on success and as the error's message on refusal, so a test can
  // parse it or match its beginning. Each successful call makes another installation.
  std::string replace(std::int64_t id, Replacement replacement, std::uint64_t budget = kUnlimited) {
    auto outcome = repair_or_upgrade_engine(*state, *repository, Channel::stable, id, replacement, budget, progress);
    return outcome ? nlohmann::ordered_json(*outcome).dump() : outcome.error().display();
  }
  // value() throws when verification itself fails to run. A damaged tree is not such a failure: it
  // comes back as a result that is not clean.
  EngineVerification verify(std::int64_t id) { return verify_engine_installation(paths, pool(), id).value(); }
  // The id of the installation's journal is its uuid, which is also the name of its directory
  // under engines.
  std::string uuid_of(std::int64_t id) { return resolve_managed_installation(pool(), id).value().job.id; }
  std::string removal(const std::expected<void, RemovalError>& result) {
    return result ? "ok" : result.error().display();
  }
  // The request carries the digest of the release target along with the release id, so a release
  // whose digest differs from the selected one can be refused.
  Replacement upgrade_to(const testing::EngineRelease& release) {
    return {Replacement::Kind::Upgrade, release.manifest.release_id, release.release_target.sha256};
  }

  testing::EngineRelease next;
  testing::SignedMirror signed_;
  std::unique_ptr<testing::HttpsServer> server;
  std::optional<distribution::repository::TrustedRepository> repository;
  std::vector<std::string> frames;
  // The callback stores every frame in the fixture. A test clears frames first to see the progress
  // of one operation alone.
  distribution::ProgressState progress{[this](std::string frame) {
    frames.push_back(std::move(frame));
    return true;
  }};
};

// Follows three installations: first is installed and then tampered with, second is the repair of
// first, and third is the upgrade of second. Projects move from first to third, after which first
// goes through quarantine, restore and purge. Each stage relies on the state left by the one
// before.
TEST_F(ManagedLife, InstallVerifyRepairUpgradeMigrateRemoveRestoreAndPurge) {
  const std::int64_t first = install_from_repository("zoq-1.2.3", {"runtime"});
  const std::string first_uuid = uuid_of(first);
  EXPECT_TRUE(verify(first).clean());

  const fs::path player = engines() / first_uuid / "bin/zoqPlayer.exe";
  // The original bytes are kept because the restore further down succeeds only after they are put
  // back.
  const std::string original = testing::read_file(player);
  testing::write_file(player, "#!/bin/sh\necho tampered\n");
  const EngineVerification tampered = verify(first);
  ASSERT_TRUE(tampered.verified);
  ASSERT_EQ(tampered.verified->report.issue_count, 1u);
  EXPECT_EQ(tampered.verified->report.issues[0].path, "bin/zoqPlayer.exe");

  // The repair is a new installation beside the tampered one, which is left
  // as it was, made from the archives the install left in the cache.
  server->clear_requests();
  // An empty Replacement asks for a repair, which needs no release id or digest.
  const auto repaired = nlohmann::json::parse(replace(first, {}));
  ASSERT_TRUE(repaired.contains("registry_id")) << repaired;
  // The installation fetched archives under this path itself, so the request log had to be emptied
  // just before the repair for this check to hold.
  for (const auto& request : server->requests()) EXPECT_FALSE(request.path.starts_with("/targets/archives/")) << request.path;
  // A repair reports null for the ABI change, while the upgrade below reports a boolean.
  EXPECT_TRUE(repaired["abi_changed"].is_null());
  const std::int64_t second = repaired["registry_id"];
  EXPECT_TRUE(verify(second).clean());
  EXPECT_NE(uuid_of(second), first_uuid);
  // Repairing does not touch the damaged tree, so it still fails verification.
  EXPECT_FALSE(verify(first).clean());

  std::vector<std::string> projects;
  // Both projects are tied to the tampered installation, which gives the uninstall something to be
  // blocked by and the migration something to move. The single digit of n completes the last group
  // of the uuid, so this pattern holds up to 9.
  for (int n = 1; n <= 2; ++n) {
    const std::string id = fmt::format("9b2c4d6e-1f3a-4b5c-8d7e-00000000000{}", n);
    const fs::path manifest = fs::canonical(testing::write_project_manifest(dir / fmt::format("p{}", n), id, "P", "1,2,0"));
    sql([&](storage::Connection& c) {
      return c.execute("INSERT INTO projects(id, manifest_path, name, engine_version, installation_id) "
                       "VALUES (?, ?, 'P', '1.2.0', ?)", id, manifest.native(), first);
    });
    projects.push_back(id);
  }

  // Emptied so that the frames checked below come from the upgrade.
  frames.clear();
  const auto upgraded = nlohmann::json::parse(replace(second, upgrade_to(next)));
  ASSERT_TRUE(upgraded.contains("registry_id")) << upgraded;
  EXPECT_EQ(upgraded["abi_changed"], false);
  const std::int64_t third = upgraded["registry_id"];
  EXPECT_EQ(verify(third).verified->receipt.release_id, "zoq-1.3.0");
  EXPECT_FALSE(frames.empty()) << "the upgrade's archives were transferred with progress";
  EXPECT_TRUE(verify(second).clean()) << "the upgraded installation is still registered and intact";

  // Uninstall refuses while projects still name the tampered installation.
  EXPECT_EQ(removal(uninstall_engine_installation(paths, pool(), first, processes_of({}))).find("removal blocked"), 0u);
  // Moving the projects removes what blocked the uninstall, so this has to come before the next
  // attempt.
  auto moved = migrate_project_associations(paths, pool(), first, third, projects);
  ASSERT_TRUE(moved) << moved.error().display();
  EXPECT_EQ(*moved, 2u);
  for (const auto& id : projects) EXPECT_EQ(storage::storage_get_project(pool(), id).value().installation_id, third);

  ASSERT_EQ(removal(uninstall_engine_installation(paths, pool(), first, processes_of({}))), "ok");
  // Uninstalling keeps the tree under a prefixed name beside the other engines, so the files are
  // still there while the managed job can no longer be found by its registry id.
  const fs::path quarantine = engines() / (std::string(kQuarantinePrefix) + first_uuid);
  EXPECT_TRUE(fs::exists(quarantine / "bin/zoqPlayer.exe"));
  EXPECT_FALSE(fs::exists(engines() / first_uuid));
  EXPECT_FALSE(storage::storage_find_managed_installation_job(pool(), first).value());

  // The quarantined tree is audited before it may come back: the tampered file is named.
  const std::string refused = removal(restore_removal(paths, pool(), first_uuid, processes_of({})));
  // The refusal must name the damaged file and leave the tree in quarantine, so that the restore
  // can be tried again.
  EXPECT_NE(refused.find("bin/zoqPlayer.exe"), std::string::npos) << refused;
  EXPECT_TRUE(fs::exists(quarantine));
  testing::write_file(quarantine / "bin/zoqPlayer.exe", original);
  ASSERT_EQ(removal(restore_removal(paths, pool(), first_uuid, processes_of({}))), "ok");
  // Registry ids are handed out in turn: with first = 1, the repair got 2 and the upgrade 3, so
  // the restored installation gets 4. Another installation added earlier in this test would shift
  // this number.
  const std::int64_t restored = first + 3;
  EXPECT_TRUE(verify(restored).clean()) << "registered again under a new registry id";

  ASSERT_EQ(removal(uninstall_engine_installation(paths, pool(), restored, processes_of({}))), "ok");
  // A purge works on a quarantined tree, so the restored installation is uninstalled again first.
  // The removal is still addressed by first_uuid, since restoring changed the registry id but not
  // the uuid.
  ASSERT_EQ(removal(purge_removal(paths, pool(), first_uuid, processes_of({}))), "ok");
  EXPECT_FALSE(fs::exists(quarantine));
  EXPECT_FALSE(fs::exists(engines() / first_uuid));
  const auto jobs = storage::storage_list_removal_jobs(pool());
  for (const auto& job : jobs.value())
    if (job.id == first_uuid) {
      EXPECT_EQ(job.state, "purged");
    }
  // The repaired and the upgraded installations must come through the removal of their predecessor
  // unharmed.
  EXPECT_TRUE(verify(second).clean());
  EXPECT_TRUE(verify(third).clean());
}

// Sends a series of replacement requests for one installed release and matches the start of each
// outcome. The one accepted request comes last, so the refusals are all tested against a single
// installation.
TEST_F(ManagedLife, ReplacementsAreRefusedWhenTheRequestOrTheRepositoryDoesNotFit) {
  const std::int64_t id = install_from_repository("zoq-1.2.3", {"runtime"});
  // The plan for the newer release supplies its installed size, which is the exact limit: that
  // many bytes are accepted, and one fewer is refused.
  const auto plan = distribution::plan_release_installation(next.manifest, std::vector<std::string>{"runtime"}).value();
  const std::string changed = "maintenance identity mismatch: selected release digest or upgrade compatibility changed";
  auto upper = upgrade_to(next);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The case shows that digests are compared with regard to letter case.
  for (auto& c : upper.expected_sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    Replacement replacement;
    std::uint64_t budget;
    std::string expected;  // a prefix of the outcome
  };
  // The short repair budget comes from the newer release's plan, so that case relies on the
  // installed release needing at least as many bytes.
  const std::vector<Case> cases = {
      {"the installed release itself", upgrade_to(engine), kUnlimited, changed},
      {"digest in upper case", upper, kUnlimited, changed},
      {"absent release", {Replacement::Kind::Upgrade, "zoq-9.9.9", std::string(64, 'a')}, kUnlimited,
       "maintenance identity mismatch: selected release is absent from catalog"},
      {"one byte short", upgrade_to(next), plan.installed_bytes - 1,
       "maintenance identity mismatch: upgrade exceeds selected byte budget"},
      {"repair one byte short", {}, plan.installed_bytes - 1,
       "maintenance identity mismatch: replacement exceeds selected byte budget"},
      {"local installation", upgrade_to(next), kUnlimited, "managed installation has no completed authenticated journal"},
      {"exact budget", upgrade_to(next), plan.installed_bytes, "{\"registry_id\":"},
  };
  for (const auto& c : cases) {
    // This case is recognised by its name, so renaming it in the table requires the same change
    // here. The id it uses is one this test never registers.
    const std::int64_t target = c.name == "local installation" ? id + 100 : id;
    // The message calls replace a second time, but GoogleTest evaluates it only when the check
    // fails.
    EXPECT_EQ(replace(target, c.replacement, c.budget).find(c.expected), 0u) << c.name << ": "
                                                                              << replace(target, c.replacement, c.budget);
  }
  // Nothing refused left an installation job behind.
  auto jobs = state->pool.call([](storage::Connection& c) -> std::expected<std::int64_t, StorageError> {
    auto s = ZOQ_TRY(c.prepare("SELECT count(*) FROM installation_jobs"));
    return s.fetch_scalar<std::int64_t>();
  });
  // Two jobs are expected: the first installation and the request with the exact budget.
  EXPECT_EQ(jobs.value_or(-1), 2);
}

TEST(UpgradeRules, SameMajorStrictlyNewerSameTarget) {
  auto build = testing::valid_build_manifest();
  struct Case {
    std::string from, to;
    distribution::Configuration configuration;
    bool upgrade;
  };
  using C = distribution::Configuration;
  // Versions compare as numbers, part by part: 1.2.10 is newer than 1.2.9 although it sorts before
  // it as text. A new major version, an equal or older version, a version with two parts and
  // another configuration are all refused.
  const std::vector<Case> cases = {
      {"1.2.9", "1.3.0", C::shipping, true},  {"1.2.9", "1.2.10", C::shipping, true},
      {"1.2.9", "2.0.0", C::shipping, false}, {"1.2.9", "1.2.9", C::shipping, false},
      {"1.2.9", "1.2.8", C::shipping, false}, {"1.2.9", "1.3", C::shipping, false},
      {"1.2.9", "1.3.0", C::debug, false},
  };
  for (const auto& c : cases) {
    build.version = c.from;
    auto entry = testing::make_catalog_entry("zoq-" + c.to, c.to, distribution::Platform::linux_,
                                             distribution::Architecture::x86_64, c.configuration);
    EXPECT_EQ(is_compatible_upgrade(build, entry), c.upgrade) << c.from << " -> " << c.to;
  }
  build.version = "1.2.9";
  const std::vector<distribution::CatalogEntry> catalog{testing::make_catalog_entry("a", "1.3.0"),
                                                        testing::make_catalog_entry("b", "1.2.0"),
                                                        testing::make_catalog_entry("c", "1.4.1")};
  // From 1.2.9, entries a (1.3.0) and c (1.4.1) qualify, and b (1.2.0) is dropped as older.
  const auto candidates = compatible_upgrade_candidates(build, catalog);
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].release_id, "a");
  EXPECT_EQ(candidates[1].release_id, "c");
}

TEST(UpgradeRules, SelectedEntryPointsMustSurviveInPlannedComponents) {
  auto installed = testing::valid_build_manifest();
  // Each entry point maps a name to its file and the component that provides it.
  installed.entry_points = {{"editor", {"zoqEditor.exe", "editor"}}, {"player", {"zoqPlayer.exe", "runtime"}}};
  auto upgraded = installed;
  upgraded.entry_points.erase("editor");
  const std::vector<std::string> runtime{"runtime"}, both{"runtime", "editor"};
  EXPECT_TRUE(check_upgrade_preserves_entry_points(installed, upgraded, runtime, runtime))
      << "an entry point of an unselected component may go";
  // With the editor component selected, the missing entry point counts, and the error must name
  // it.
  auto lost = check_upgrade_preserves_entry_points(installed, upgraded, both, both);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().display(), "maintenance identity mismatch: upgrade does not preserve selected entry point: editor");
  // The entry point exists again, but under tools, which is not among the planned components
  // runtime and editor, so it would not be installed.
  upgraded.entry_points["editor"] = {"zoqEditor.exe", "tools"};
  EXPECT_FALSE(check_upgrade_preserves_entry_points(installed, upgraded, both, both)) << "its component was not planned";
  // With nothing selected, there is no entry point to preserve.
  EXPECT_TRUE(check_upgrade_preserves_entry_points(installed, upgraded, {}, {}));
}

}  // namespace
}  // namespace zoq::core::maintenance
