// The plugin catalog and plugin acquisition through the real dispatcher, over
// a repository signed by the TUF peer on loopback HTTPS, a registered local
// build, the real package store and database.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/registrable_build.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace dist = distribution;

// The verdict on a plugin whose required engine API the registered build does not meet.
const std::string kNotSupported = "invalid distribution metadata: plugin does not support Engine API or target";
// The verdict on an artifact made for another engine build, even where the plugin itself would
// fit.
const std::string kOtherBuild =
    "invalid distribution metadata: native plugin artifact does not match Engine build, ABI and target";
const std::string kChanged = "The signed resolution changed. Review the package plan again.";

dist::PluginManifest manifest(std::string id, std::string_view version) {
  return zoq::testing::valid_plugin_manifest(std::move(id), version);
}

// Each version in a directory of its own, as a repository publishes them.
dist::PluginArtifact artifact(const dist::PluginManifest& manifest, const std::string& build = "zoq-1.2.3") {
  dist::PluginArtifact artifact = zoq::testing::valid_plugin_artifact(manifest);
  // The version goes into the name before the directory is built from it. Terrain 1.0.0 and 1.3.0
  // would otherwise share one directory and overwrite each other's plugin.json and payload.zip.
  artifact.artifact += "-" + manifest.version.text();
  artifact.native.engine_build = build;
  const std::string directory = "plugins/artifacts/" + build + "/" + artifact.artifact + "/";
  artifact.plugin_manifest.path = directory + "plugin.json";
  artifact.archive.target.path = directory + "payload.zip";
  return artifact;
}

// org.zoq.core 1.0.0; org.zoq.terrain 1.0.0 (needs core), 1.0.0-rc.1 and
// 1.3.0 (for a newer engine API); org.zoq.legacy for another build only.
class PluginCommands : public testing::CommandFixture {
 protected:
  // Publishes the packages, serves them over HTTPS, then registers a build and saves the
  // repository through the same commands a user would trigger. The order matters: the repository
  // is made from the collected files, the server needs its directory, and the preferences need the
  // server's address.
  void SetUp() override {
    // The peer that signs the repository needs this node module. A skip in SetUp also keeps the
    // test body from running.
    if (!fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) GTEST_SKIP();
    zoq::testing::TargetFiles files;
    // Keeps what was published, so tests can take the expected digests and sizes from it and need
    // not spell them out.
    const auto publish = [&](dist::PluginManifest m, dist::PluginArtifact a) {
      packages_.push_back(zoq::testing::publish_plugin_package(files, std::move(m), std::move(a)));
    };
    publish(manifest("org.zoq.core", "1.0.0"), artifact(manifest("org.zoq.core", "1.0.0")));
    auto terrain = manifest("org.zoq.terrain", "1.0.0");
    dist::PluginDependency core;
    core.plugin = "org.zoq.core";
    // Only a lower bound is set, which core 1.0.0 meets exactly.
    core.version.min_inclusive = *dist::parse_plugin_version("1.0.0");
    terrain.dependencies = {core};
    publish(terrain, artifact(terrain));
    auto candidate = manifest("org.zoq.terrain", "1.0.0-rc.1");
    publish(candidate, artifact(candidate));
    auto newer = manifest("org.zoq.terrain", "1.3.0");
    // Raised beyond what the registered build offers, so this version is listed but never
    // compatible.
    newer.engine_api.min_inclusive = *dist::parse_plugin_version("2.0.0");
    publish(newer, artifact(newer));
    publish(manifest("org.zoq.legacy", "1.0.0"), artifact(manifest("org.zoq.legacy", "1.0.0"), "zoq-9.9.9"));
    repository_ = std::make_unique<zoq::testing::PublishedRepository>(files);
    server_ = std::make_unique<zoq::testing::HttpsServer>(repository_->directory());
    // Lets the application's client accept the test server's certificate.
    application_->https_client.ca_file = server_->ca_file();

    // The first build registered in a fresh database gets id 1, the installation that the helpers
    // below pass.
    ASSERT_TRUE(ok("engine_register", {{"path", zoq::testing::write_registrable_build(dir_ / "disk").string()}})
                    .is_null());
    ok("set_repository_preferences", {{"preferences", preferences()}});
  }

  json preferences() const {
    return {{"source", {{"kind", "https"}, {"url", server_->base_url() + "good/"}}},
            {"trusted_root", (repository_->directory() / "root.json").string()},
            {"channel", "stable"}};
  }
  // The arguments of one acquisition. With confirmed null the command only plans; with the
  // fingerprint of a plan it installs that plan.
  static json acquisition(std::string id, std::string version, json confirmed = nullptr, bool repair = false) {
    return {{"installation", 1}, {"id", id}, {"version", version}, {"confirmed", confirmed}, {"repair", repair}};
  }
  json catalog(bool others = false) { return ok("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", others}}); }
  // Returns a reference into packages_, which stays valid because the list no longer grows after
  // SetUp. An unknown id or version throws, so a typing error in a test cannot go unnoticed.
  const dist::VerifiedPluginPackage& package(std::string_view id, std::string_view version) const {
    for (const auto& p : packages_)
      if (p.manifest.id == id && p.manifest.version.text() == version) return p;
    throw std::runtime_error("no such package");
  }
  // The sum of the unpacked files, as opposed to the size of the archive that is downloaded.
  static std::uint64_t installed_size(const dist::VerifiedPluginPackage& p) {
    std::uint64_t total = 0;
    for (const auto& file : p.artifact.inventory) total += file.size;
    return total;
  }

  std::vector<dist::VerifiedPluginPackage> packages_;
  std::unique_ptr<zoq::testing::PublishedRepository> repository_;
  // Declared after the repository and so destroyed before it: the server stops while the directory
  // it serves is still there.
  std::unique_ptr<zoq::testing::HttpsServer> server_;
};

TEST_F(PluginCommands, CatalogListsTheBuildsArtifactsInOrderWithTheirVerdicts) {
  const json listed = catalog();
  std::vector<std::string> order;
  for (const json& entry : listed)
    order.push_back(entry["manifest"]["id"].get<std::string>() + " " + entry["manifest"]["version"].get<std::string>());
  // Compatible versions newest first (a release above its pre-release), then
  // the incompatible ones; the other build's artifact is not listed.
  EXPECT_EQ(order, (std::vector<std::string>{"org.zoq.core 1.0.0", "org.zoq.terrain 1.0.0",
                                              "org.zoq.terrain 1.0.0-rc.1", "org.zoq.terrain 1.3.0"}));
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3]["incompatibility"], kNotSupported);
  const auto& terrain = package("org.zoq.terrain", "1.0.0");
  const json& entry = listed[1];
  EXPECT_EQ(entry["incompatibility"], nullptr);
  EXPECT_EQ(entry["installed"], false);
  // The digest is that of the artifact description, the same value that identifies the package in
  // the store, and not that of its archive.
  EXPECT_EQ(entry["digest"], terrain.artifact_target.sha256);
  EXPECT_EQ(entry["archive_bytes"], terrain.artifact.archive.target.size);
  EXPECT_EQ(entry["installed_bytes"], installed_size(terrain));
  EXPECT_EQ(entry["native"]["engine_build"], "zoq-1.2.3");
  EXPECT_EQ(entry["manifest"], json::parse(terrain.manifest_bytes));
  // The fields in their written order.
  const auto raw = nlohmann::ordered_json::parse(call("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", false}}).json);
  std::vector<std::string> keys;
  for (const auto& item : raw[1].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"manifest", "native", "digest", "incompatibility", "installed",
                                            "archive_bytes", "installed_bytes"}));

  // An incompatible plugin whose id sorts first leads, whatever its verdict.
  const json all = catalog(true);
  ASSERT_EQ(all.size(), 5u);
  // The list is ordered by id first, so legacy comes between core and terrain although nothing
  // about it is compatible.
  EXPECT_EQ(all[1]["manifest"]["id"], "org.zoq.legacy");
  EXPECT_EQ(all[1]["incompatibility"], kOtherBuild);
}

TEST_F(PluginCommands, OnlyThePlansFingerprintConfirmsAndTheStoreThenHoldsEveryPackage) {
  // Terrain is asked for alone; core joins the plan as its dependency, which makes two plugins.
  const json plan = ok("acquire_plugin", acquisition("org.zoq.terrain", "1.0.0"));
  const auto& core = package("org.zoq.core", "1.0.0");
  const auto& terrain = package("org.zoq.terrain", "1.0.0");
  ASSERT_EQ(plan["plugins"].size(), 2u) << plan.dump();
  // Both totals cover the dependency as well, as neither package is installed yet.
  EXPECT_EQ(plan["download_bytes"], core.artifact.archive.target.size + terrain.artifact.archive.target.size);
  EXPECT_EQ(plan["installed_bytes"], installed_size(core) + installed_size(terrain));
  const std::string fingerprint = plan["fingerprint"];
  ASSERT_EQ(fingerprint.size(), 64u);

  std::string upper = fingerprint;
  // The cast is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In upper case the fingerprint has the same hexadecimal value but is still refused: it is
  // compared as text, and only the exact spelling confirms.
  for (const std::string& refused : {std::string(), upper})
    EXPECT_EQ(failure("acquire_plugin", acquisition("org.zoq.terrain", "1.0.0", refused)), error("invalid_input", kChanged));
  for (const json& entry : catalog()) EXPECT_EQ(entry["installed"], false);

  // A confirmed call answers with the plan it carried out, including the sizes as they were before
  // installing.
  EXPECT_EQ(ok("acquire_plugin", acquisition("org.zoq.terrain", "1.0.0", fingerprint)), plan);
  const json listed = catalog();
  // Entries 0 and 1 are core and terrain 1.0.0. Entry 2 is the release candidate, which the plan
  // did not choose and so must stay uninstalled.
  EXPECT_EQ(listed[0]["installed"], true);
  EXPECT_EQ(listed[1]["installed"], true);
  EXPECT_EQ(listed[2]["installed"], false);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty()) << "the operation outlived the call";

  // Installed packages cost nothing more; the resolution, and so its
  // fingerprint, is the same.
  const json again = ok("acquire_plugin", acquisition("org.zoq.terrain", "1.0.0"));
  EXPECT_EQ(again["fingerprint"], fingerprint);
  EXPECT_EQ(again["plugins"], plan["plugins"]);
  // The sizes count only what is still to be fetched. They are zero now although the fingerprint
  // is unchanged, so they cannot be part of it.
  EXPECT_EQ(again["download_bytes"], 0);
  EXPECT_EQ(again["installed_bytes"], 0);
}

TEST_F(PluginCommands, AnAlteredInstalledCopyFailsUntilRepairReinstallsIt) {
  const std::string fingerprint = ok("acquire_plugin", acquisition("org.zoq.core", "1.0.0"))["fingerprint"];
  ok("acquire_plugin", acquisition("org.zoq.core", "1.0.0", fingerprint));
  fs::path readme;
  // Searches the objects for the file, as the test does not know the name of the directory the
  // package was installed under.
  for (const auto& item : fs::recursive_directory_iterator(data() / "package-store" / "objects"))
    if (item.path().filename() == "readme.txt") readme = item.path();
  ASSERT_FALSE(readme.empty());
  // Without write permission the stream below could fail to open without a word, and the copy
  // would stay intact.
  fs::permissions(readme, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(readme, std::ios::binary | std::ios::trunc) << "altered!!!";

  // The confirmed plan is still the right one, so the failure comes from the altered copy. Only an
  // internal error is ruled out; the exact code is left open.
  const json refused = failure("acquire_plugin", acquisition("org.zoq.core", "1.0.0", fingerprint));
  EXPECT_NE(refused["code"], "internal") << refused.dump();
  // A plan made without repair confirms a repairing call.
  EXPECT_EQ(ok("acquire_plugin", acquisition("org.zoq.core", "1.0.0", fingerprint, true))["fingerprint"], fingerprint);
  // The repaired copy is the current one: a call without repair verifies it.
  EXPECT_TRUE(call("acquire_plugin", acquisition("org.zoq.core", "1.0.0", fingerprint)).ok);
}

TEST_F(PluginCommands, RefusalsNameTheirCauseAndInstallNothing) {
  const std::string no_row = "database operation failed: no rows returned by a query that expected to return at least one row";
  json unknown = acquisition("org.zoq.core", "1.0.0");
  // No build is registered under 7, so looking it up in the database finds no row.
  unknown["installation"] = 7;
  // The long version is 129 characters, one over the limit. The last two packages are in the
  // repository but unusable for this build, so asking for them by id and version must fail too.
  const struct {
    json payload;
    std::string code;
    std::string message;  // empty: only the code is fixed
  } cases[] = {
      {unknown, "storage", no_row},
      {acquisition("Not An Id", "1.0.0"), "metadata", "invalid distribution metadata: invalid plugin identifier: Not An Id"},
      {acquisition("org.zoq.core", std::string(129, '1')), "metadata",
       "invalid distribution metadata: plugin version exceeds 128 bytes"},
      // Offered, but not for this Engine API; and offered for another build only.
      {acquisition("org.zoq.terrain", "1.3.0"), "metadata", ""},
      {acquisition("org.zoq.legacy", "1.0.0"), "metadata", ""},
  };
  for (const auto& c : cases) {
    const json answer = failure("acquire_plugin", c.payload);
    EXPECT_EQ(answer["code"], c.code) << c.payload.dump() << " " << answer.dump();
    if (!c.message.empty()) {
      EXPECT_EQ(answer["message"], c.message) << c.payload.dump();
    }
  }
  // The catalog looks up the installation in the same way and gives the same error.
  EXPECT_EQ(failure("plugin_catalog", {{"installation", 7}, {"includeOtherBuilds", false}}), error("storage", no_row));

  // Null clears the saved repository. This comes last because the cases above need it.
  ok("set_repository_preferences", {{"preferences", nullptr}});
  const json unsaved = error("invalid_input", "Configure a trusted distribution repository in Settings.");
  EXPECT_EQ(failure("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", false}}), unsaved);
  EXPECT_EQ(failure("acquire_plugin", acquisition("org.zoq.core", "1.0.0")), unsaved);
  // The directory may be missing or empty, but must hold no object. Its existence is tested first
  // because is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(data() / "package-store" / "objects") &&
               !fs::is_empty(data() / "package-store" / "objects"));
}

TEST_F(PluginCommands, ConfirmingIsRefusedWhileTheLauncherQuitsButPlanningIsNot) {
  // The plan is made before quitting starts, so the confirming call below can fail only because of
  // the quit.
  const std::string fingerprint = ok("acquire_plugin", acquisition("org.zoq.core", "1.0.0"))["fingerprint"];
  ASSERT_TRUE(lifecycle_->request_quit());
  // Planning installs nothing and so still works during the quit. Only the confirmed call has to
  // be admitted as an operation, which is refused from now on.
  EXPECT_TRUE(call("acquire_plugin", acquisition("org.zoq.core", "1.0.0")).ok);
  EXPECT_EQ(failure("acquire_plugin", acquisition("org.zoq.core", "1.0.0", fingerprint))["code"], "lifecycle");
  EXPECT_TRUE(call("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", false}}).ok);
}

TEST_F(PluginCommands, AnotherHolderOfTheTrustRootMakesBothCommandsFailAtOnce) {
  // Holds the repository's trusted state open for as long as this value lives, in the way a
  // running command would.
  auto held = core::require_trusted_repository(*application_, application_->https_client);
  ASSERT_TRUE(held) << held.error().display();
  const json busy = failure("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", false}});
  EXPECT_EQ(busy["code"], "metadata");
  // Only the beginning is fixed here, since the message goes on with details after the colon.
  EXPECT_TRUE(busy["message"].get<std::string>().starts_with(
      "invalid distribution metadata: trusted provider state is in use: "))
      << busy.dump();
  // The whole answer is compared, so both commands must report the same state as being in use.
  EXPECT_EQ(failure("acquire_plugin", acquisition("org.zoq.core", "1.0.0")), busy);
  // Replacing the value with an error destroys the held repository and so lets go of the trusted
  // state. The next call then succeeds without any other cleanup.
  held = std::unexpected(core::ProjectError::invalid("released"));
  EXPECT_TRUE(call("plugin_catalog", {{"installation", 1}, {"includeOtherBuilds", false}}).ok);
}

}  // namespace
}  // namespace zoq::desktop
