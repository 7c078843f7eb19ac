// A launcher with a registered engine build and project, and a repository
// signed by the TUF peer that publishes plugin packages for that build and two
// content packages: the setting of the package operation, dependency change
// and content tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {

inline constexpr std::string_view kPackageProjectId = "5d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b1a";
inline constexpr std::string_view kContentProjectId = "6e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b";

// Splits the setting by lifetime. The signed repository and its packages are made once per suite
// and only handed out for reading, while the directories, storage, engine build and project belong
// to a single test, so changes to them do not reach the next one.
class PackageRepositoryFixture : public ::testing::Test {
 protected:
  // org.zoq.terrain 1.0.0 and 1.1.0, org.zoq.water 1.0.0.
  static void SetUpTestSuite() {
    auto* shared = new Shared;
    for (auto [id, version, tag] : {std::tuple{"org.zoq.terrain", "1.0.0", "a"}, {"org.zoq.terrain", "1.1.0", "b"},
                                    {"org.zoq.water", "1.0.0", "a"}}) {
      auto manifest = zoq::testing::valid_plugin_manifest(id, version);
      auto artifact = zoq::testing::valid_plugin_artifact(manifest);
      // The artifact name has to be final before the directory is put together, since both target
      // paths are derived from it and are then published with the package.
      artifact.artifact += std::string("-") + tag;
      const std::string directory = "plugins/artifacts/zoq-1.2.3/" + artifact.artifact + "/";
      artifact.plugin_manifest.path = directory + "plugin.json";
      artifact.archive.target.path = directory + "payload.zip";
      shared->packages.push_back(zoq::testing::publish_plugin_package(shared->files, manifest, artifact));
    }
    // A sample that declares no plugins and a template that needs water.
    const std::string requirements =
        zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.water"}));
    shared->sample = zoq::testing::publish_content_package(
        shared->files, zoq::testing::valid_content_package(distribution::ContentKind::sample, "org.zoq.demo", "1.0.0"),
        {{"zoqProject", zoq::testing::project_manifest_text(kContentProjectId, "Demo"), 420},
         {"Assets/readme.txt", "Welcome.\n", 420}});
    std::string with_plugins = zoq::testing::project_manifest_text(kContentProjectId, "Starter");
    // Inserts in front of the last closing brace, which is the root's, so that the field becomes a
    // direct child of the root.
    with_plugins.insert(with_plugins.rfind('}'),
                        "  string %PluginRequirements{\"" + std::string(zoq::testing::kRequirementsReference) + "\"}\n");
    shared->template_ = zoq::testing::publish_content_package(
        shared->files,
        zoq::testing::valid_content_package(distribution::ContentKind::template_, "org.zoq.starter", "1.0.0"),
        {{"zoqProject", with_plugins, 420}, {std::string(zoq::testing::kRequirementsReference), requirements, 420}});
    // Comes after all the publishing, because the repository is built from the collected files.
    // Its root digest exists only from here on, which is why the plugin packages get their
    // repository filled in afterwards.
    shared->repository = std::make_unique<zoq::testing::PublishedRepository>(shared->files);
    for (auto& package : shared->packages) package.repository = shared->repository->root_digest();
    // Set last, so the accessors see a complete object.
    shared_ = shared;
  }
  static void TearDownTestSuite() {
    delete shared_;
    // Suites derived from this class share the one pointer. GoogleTest runs them one after
    // another, so each publishes its own data and has to clear the pointer for the next.
    shared_ = nullptr;
  }

  void SetUp() override {
    // Data, config and cache all lie below the test's temporary directory. The directories must
    // exist before the storage is opened.
    paths = ApplicationPaths::under(tmp / "data", tmp / "config", tmp / "cache");
    ASSERT_TRUE(create_application_directories(paths));
    auto opened = open_application_storage(paths);
    ASSERT_TRUE(opened) << opened.error().display();
    app.emplace(std::move(*opened));
    // The build directory is written to the same path that is registered in the database below, so
    // the installation row leads to a real build manifest.
    zoq::testing::write_build_directory(bin, build);
    // The insert and the reading of the row id share one call, because the id of the last insert
    // belongs to the connection that made it.
    auto id = app->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, NULL, 1)",
                        bin.native()));
      return c.last_insert_rowid();
    });
    ASSERT_TRUE(id) << id.error().display();
    installation = *id;
  }

  // The project, registered, requiring `plugins` from 1.0.0.
  zoq::testing::PackageProject make_project(std::initializer_list<std::string_view> plugins,
                                            std::string_view engine_version = "1,2,3") {
    // The directory and the project id are fixed, so a test has one such project at a time.
    auto p = zoq::testing::write_package_project(
        tmp / "Game", kPackageProjectId, zoq::testing::requirements_bytes(zoq::testing::requirements_of(plugins)),
        engine_version);
    // The registration says 1.2.3 whatever engine_version is; the argument only reaches the
    // manifest. A test can thus let the manifest ask for an engine that the registered build does
    // not satisfy.
    auto row = storage::storage_upsert_project(app->pool, kPackageProjectId, p.manifest.native(), "Packages", "1.2.3");
    EXPECT_TRUE(row) << row.error().display();
    return p;
  }

  distribution::repository::TrustedRepository repository() const { return shared_->repository->mirror(); }
  // The references point into the shared data and are valid until the suite is torn down.
  const std::vector<distribution::VerifiedPluginPackage>& packages() const { return shared_->packages; }
  const distribution::VerifiedContentPackage& sample() const { return shared_->sample; }
  const distribution::VerifiedContentPackage& template_package() const { return shared_->template_; }
  distribution::PackageStore store() const { return *distribution::open_package_store_at_data_dir(paths.data); }

  // Declared first, since bin is derived from it. Members are destroyed in reverse order, so the
  // directory also outlives the open storage in app.
  zoq::testing::TempDir tmp;
  ApplicationPaths paths;
  // Empty until SetUp has opened the storage, as that step can fail.
  std::optional<ApplicationState> app;
  std::filesystem::path bin = tmp / "engine" / "bin";
  distribution::BuildManifest build = zoq::testing::valid_build_manifest();
  // Row id of the registered build, filled in by SetUp.
  std::int64_t installation = 0;

 private:
  struct Shared {
    zoq::testing::TargetFiles files;
    std::vector<distribution::VerifiedPluginPackage> packages;
    distribution::VerifiedContentPackage sample;
    distribution::VerifiedContentPackage template_;
    // A pointer, because the repository can only be built once the files are complete. As the last
    // member it is destroyed before them.
    std::unique_ptr<zoq::testing::PublishedRepository> repository;
  };
  static inline Shared* shared_ = nullptr;
};

}  // namespace zoq::core::project
