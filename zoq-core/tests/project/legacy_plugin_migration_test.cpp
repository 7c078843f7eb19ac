/*
 * Moves a project from old plugin selection files to prepared portable requirements, and checks
 * that no selected plugin is lost on the way. The first tests cover the name rules: an old name is
 * normalized and then matched against packages of the environment that the requirements really
 * demand. The Migration fixture builds a project with old files beside prepared requirements and a
 * lock, and runs prepare_explicit_environment_task with the path of those requirements. A
 * successful run leaves a backup, a changed manifest and a recorded index; the refusals checked
 * here must leave the manifest alone.
 */
#include "zoq/core/project/legacy_plugin_migration.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zoq/core/project/explicit_environment.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace dist = distribution;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr const char* kProjectId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(LegacyPluginNames, Normalization) {
  // The name is put in lower case and loses one leading zoq and one trailing plugin, so
  // ZoqTerrainPlugin gives terrain. Just one prefix goes, which leaves zoq from zoqzoq, and the
  // plural TerrainPlugins keeps its ending. The result can be empty.
  const std::pair<const char*, const char*> cases[] = {
      {"ZoqTerrainPlugin", "terrain"}, {"Terrain", "terrain"}, {"MyPlugin", "my"}, {"xplugin", "x"},
      {"Plugin", ""},                  {"ZoqPlugin", ""},      {"ZOQ", ""},       {"zoqzoq", "zoq"},
      {"TerrainPlugins", "terrainplugins"},
  };
  for (const auto& [name, normalized] : cases) EXPECT_EQ(normalize_legacy_plugin_name(name), normalized) << name;
  // The built-in table has no rows, which is why the next test passes in its own.
  EXPECT_TRUE(first_party_legacy_plugins().empty());
}

TEST(LegacyPluginNames, PreservationNeedsAMatchAndARequiredUnscopedDependencyInRange) {
  dist::ExplicitPluginArtifacts discovered;
  dist::ExplicitPluginArtifact terrain;
  terrain.manifest = testing::valid_plugin_manifest("org.zoq.terrain", "1.4.0");
  terrain.artifact = testing::valid_plugin_artifact(terrain.manifest);
  discovered.emplace("terrain-linux", terrain);
  // An artifact counts only if its id is listed here; being among the discovered ones is not
  // enough, as a row below shows by clearing this list.
  const std::vector<std::string> environment{"terrain-linux"};
  const FirstPartyLegacyPlugin rows[] = {{"terrain", "org.zoq.terrain"}, {"sky", "org.zoq.sky"}};

  dist::ProjectPluginRequirements requirements;
  requirements.plugins.push_back({"org.zoq.terrain", {}, dist::DependencyMode::required, std::nullopt});
  // The lower bound 1.0.0 admits the discovered 1.4.0. The last row adds an exclusive upper bound
  // of 1.2.0, which shuts it out.
  requirements.plugins[0].version.min_inclusive = *dist::parse_plugin_version("1.0.0");
  dist::PluginManifest local = terrain.manifest;  // module "core", build target "Core"

  struct Case {
    const char* what;
    std::string name;
    // The arguments are, in order, the discovered artifacts, the requirements, the environment's
    // artifact ids and the local manifests.
    std::function<void(dist::ExplicitPluginArtifacts&, dist::ProjectPluginRequirements&, std::vector<std::string>&,
                       std::vector<dist::PluginManifest>&)>
        change;
    bool preserved;
  };
  const auto none = [](auto&, auto&, auto&, auto&) {};
  // A name needs both a match and a fitting requirement. ZoqCorePlugin becomes core, which matches
  // the build target Core of the local terrain manifest, and terrain is required. Once that
  // manifest's id is org.zoq.other, the name still matches but nothing requires that plugin.
  // ZoqPlugin becomes empty, and an empty name must match nothing.
  const Case cases[] = {
      {"first-party table", "ZoqTerrainPlugin", none, true},
      {"table row of another plugin", "SkyPlugin", none, false},
      {"migration bundle, case ignored", "terrainbundle",
       [](auto& d, auto&, auto&, auto&) { d.at("terrain-linux").manifest.migration.emplace().bundle = "TerrainBundle"; },
       true},
      {"local manifest build target", "ZoqCorePlugin", [&](auto&, auto&, auto&, auto& m) { m.push_back(local); }, true},
      {"build target of another plugin", "ZoqCorePlugin",
       [&](auto&, auto&, auto&, auto& m) {
         m.push_back(local);
         m.back().id = "org.zoq.other";
       },
       false},
      {"empty normalized name", "ZoqPlugin", [&](auto&, auto&, auto&, auto& m) { m.push_back(local); }, false},
      {"artifact outside the environment", "ZoqTerrainPlugin", [](auto&, auto&, auto& e, auto&) { e.clear(); }, false},
      {"optional dependency", "ZoqTerrainPlugin",
       [](auto&, auto& r, auto&, auto&) { r.plugins[0].mode = dist::DependencyMode::optional; }, false},
      {"scoped dependency", "ZoqTerrainPlugin",
       [](auto&, auto& r, auto&, auto&) { r.plugins[0].scope = dist::PluginScope{}; }, false},
      {"range excludes the version", "ZoqTerrainPlugin",
       [](auto&, auto& r, auto&, auto&) { r.plugins[0].version.max_exclusive = *dist::parse_plugin_version("1.2.0"); },
       false},
  };
  for (const Case& c : cases) {
    // Each row works on fresh copies, so its change cannot affect the rows after it.
    auto d = discovered;
    auto r = requirements;
    auto e = environment;
    std::vector<dist::PluginManifest> m;
    c.change(d, r, e, m);
    EXPECT_EQ(map_legacy_plugin_to_package(d, e, c.name, m, r, rows), c.preserved) << c.what;
  }
}

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    roots = {testing::write_local_plugin_root(base / "plugins" / "terrain", "org.zoq.terrain")};
    dist::ProjectPluginRequirements requirements;
    requirements.schema_version = 1;
    requirements.plugins.push_back({"org.zoq.terrain", {}, dist::DependencyMode::required, std::nullopt});
    // The requirement asks for exactly the version of the root on disk, so the prepared files fit
    // together from the start.
    requirements.plugins[0].version.exact = roots[0].package.artifact.version;
    requirements.local_manifests.emplace_back("Plugins/terrain.json");
    // The same bytes go into the requirements file and into the lock. Text written out a second
    // time in another layout could make the lock stale.
    const std::string bytes = dist::write_compact_json(requirements);
    testing::write_plugin_project(project, kProjectId, "Plugins/Req.json", bytes, testing::lock_for(roots, bytes));
    write_file(project / "Plugins" / "terrain.json", roots[0].package.manifest_bytes);
    initial = testing::project_manifest_text(kProjectId, "Game");
    // Written after the plugin project, so that migration meets a manifest without declared
    // requirements although the prepared files are already in place.
    write_file(project / "zoqProject", initial);
    // ZoqCorePlugin and ASSETS are selected and must be preserved. Unwanted is not selected, so it
    // needs no matching plugin and must not stop the migration.
    write_file(project / "Editor" / "PluginSelection.ddl",
               "PluginState {string %ID{\"ZoqCorePlugin\"} bool %Selected{true}}\n"
               "PluginState {string %ID{\"ASSETS\"} bool %Selected{true}}\n"
               "PluginState {string %ID{\"Unwanted\"} bool %Selected{false}}\n");
    write_file(project / "RuntimeConfigs" / "Plugins.ddl", "Plugin {string %Path{\"Scene\"}}\n");
    testing::write_build_directory(bin, testing::valid_build_manifest());
    testing::write_environment_index(environment, {"terrain"});
  }

  std::expected<PreparedEnvironment, ProjectError> migrate() {
    // The requirements path makes this a migration; a plain refresh leaves that field empty and
    // needs a manifest that already declares its requirements.
    return prepare_explicit_environment_task(
        {project / "zoqProject", kProjectId, bin, data, environment, "Plugins/Req.json", true});
  }
  fs::path index_path() { return data / "plugin-environments" / (std::string(kProjectId) + ".json"); }
  fs::path backup() { return project / "zoqProject.before-plugin-requirements"; }

  testing::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  fs::path project = base / "Game";
  fs::path bin = base / "bin";
  fs::path data = base / "data";
  fs::path environment = base / "plugins" / "index.json";
  std::vector<testing::LocalPluginRoot> roots;
  std::string initial;
};

TEST_F(Migration, AdoptsThePreparedRequirementsWithABackupAndTheExplicitIndex) {
  const auto migrated = migrate();
  ASSERT_TRUE(migrated) << migrated.error().display();
  EXPECT_EQ(migrated->artifacts, std::vector<std::string>{"terrain-linux"});
  EXPECT_EQ(migrated->index, index_path());
  EXPECT_NE(read_file(index_path()).find(roots[0].directory.native()), std::string::npos);
  // The backup must hold the manifest's bytes from before the change, not the adopted version.
  EXPECT_EQ(read_file(backup()), initial);
  const auto manifest = read_project_manifest(project / "zoqProject");
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->plugin_requirements, "Plugins/Req.json");
  // The legacy files stay; the project is no longer a legacy one.
  EXPECT_TRUE(fs::exists(project / "Editor" / "PluginSelection.ddl"));
  // The manifest now declares its requirements, so the same request is refused even though the old
  // files are still there.
  const auto again = migrate();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "invalid distribution metadata: project already has portable plugin requirements");
}

TEST_F(Migration, RefusalsBeforeTheBackupChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string error;
  } cases[] = {
      {"a selected name without a plugin",
       [&] { write_file(project / "RuntimeConfigs" / "Plugins.ddl", "Plugin {string %Path{\"Unknown\"}}\n"); },
       "invalid distribution metadata: prepared requirements do not preserve selected legacy bundle Unknown"},
      {"a legacy file that is not UTF-8",
       [&] { write_file(project / "RuntimeConfigs" / "Plugins.ddl", "Plugin {string %Path{\"\xff\"}}\n"); },
       "invalid distribution metadata: legacy selection is not UTF-8"},
      {"a legacy file that does not parse",
       [&] { write_file(project / "Editor" / "PluginSelection.ddl", "Plugin {}\n"); },
       "Legacy selection requires PluginState objects"},
      {"an earlier backup of another manifest", [&] { write_file(backup(), initial + "// other\n"); },
       "invalid distribution metadata: an earlier migration backup differs from the current project"},
  };
  for (const Case& c : cases) {
    // Writes the project files again for each row, which undoes the previous row's change to the
    // old plugin files.
    SetUp();
    // SetUp does not touch the backup, so one left by another row has to be removed here, before
    // the row's own change may write one.
    fs::remove(backup());
    c.change();
    // Taken after the change, because the last row creates a backup itself. The later comparison
    // then means that migration neither added nor removed one.
    const bool had_backup = fs::exists(backup());
    const auto migrated = migrate();
    ASSERT_FALSE(migrated) << c.what;
    EXPECT_EQ(migrated.error().display(), c.error) << c.what;
    EXPECT_EQ(read_file(project / "zoqProject"), initial) << c.what;
    EXPECT_EQ(fs::exists(backup()), had_backup) << c.what;
    // No row gets as far as recording an index, and SetUp never writes one, so this holds
    // throughout the loop.
    EXPECT_FALSE(fs::exists(index_path())) << c.what;
  }
}

TEST_F(Migration, AnIdenticalBackupIsKeptAndMissingLegacyFilesHaveNoNames) {
  // A backup equal to the current manifest does not block the run, unlike the differing one in the
  // table above.
  write_file(backup(), initial);
  // With both old files gone there are no selected names to preserve, so their absence counts as
  // an empty selection and not as an error.
  fs::remove(project / "Editor" / "PluginSelection.ddl");
  fs::remove(project / "RuntimeConfigs" / "Plugins.ddl");
  const auto migrated = migrate();
  ASSERT_TRUE(migrated) << migrated.error().display();
  EXPECT_EQ(read_file(backup()), initial);
  EXPECT_TRUE(fs::exists(index_path()));
}

}  // namespace
}  // namespace zoq::core::project
