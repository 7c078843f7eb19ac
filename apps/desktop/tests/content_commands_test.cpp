// Samples and templates through the real dispatcher: a repository signed by
// the TUF peer served over loopback HTTPS and saved as the user's choice, a
// real package store, and a registered engine build whose archive tool runs
// as a real child process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "answered_first.hpp"
#include "command_fixture.hpp"
#include "commands/content_commands.hpp"
#include "commands/repository_resolution.hpp"
#include "zoq/core/project/project_from_content.hpp"
#include "point_pause.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/content/content_package.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/testing/background_work.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace dist = distribution;

constexpr std::string_view kSampleProjectId = "6e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b";
constexpr std::string_view kTemplateProjectId = "7f5e4d3c-2b1a-4f0e-9d8c-7b6a5f4e3d2c";
const std::string kMetadata = "invalid distribution metadata: ";

// org.zoq.water for the build; samples org.zoq.demo 1.0.0 (no plugins) and
// 1.0.0-rc.1, org.zoq.arena needing a component no build has, org.zoq.future
// for engines from 9.0.0 that also lacks it; template org.zoq.starter needing
// org.zoq.water.
struct Published {
  zoq::testing::TargetFiles files;
  dist::VerifiedContentPackage demo;
  std::unique_ptr<zoq::testing::PublishedRepository> repository;
};
std::unique_ptr<Published> shared_published;

dist::ContentPackage content(dist::ContentKind kind, std::string id, std::string_view version,
                             std::vector<std::string> components = {"runtime"}) {
  auto package = zoq::testing::valid_content_package(kind, std::move(id), version);
  package.required_components = std::move(components);
  return package;
}

// Copies the content project like the engine's tool, then lists its own open
// descriptors so a test sees what it inherited.
std::string tool_script() {
  return "[ \"$1\" = -instantiate-project ] && [ \"$3\" = -out ] || exit 9\n"
         "mkdir -p \"$4\" && cp -R \"$2\"/. \"$4\"/ || exit 8\n"
         "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done\nexit 0\n";
}

class ContentCommands : public CommandFixture {
 protected:
  static void SetUpTestSuite() {
    if (shared_published || !fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) return;
    auto p = std::make_unique<Published>();
    auto manifest = zoq::testing::valid_plugin_manifest("org.zoq.water", "1.0.0");
    auto artifact = zoq::testing::valid_plugin_artifact(manifest);
    const std::string directory = "plugins/artifacts/zoq-1.2.3/" + artifact.artifact + "/";
    artifact.plugin_manifest.path = directory + "plugin.json";
    artifact.archive.target.path = directory + "payload.zip";
    zoq::testing::publish_plugin_package(p->files, manifest, artifact);

    const auto sample = dist::ContentKind::sample;
    p->demo = zoq::testing::publish_content_package(
        p->files, content(sample, "org.zoq.demo", "1.0.0"),
        {{"zoqProject", zoq::testing::project_manifest_text(kSampleProjectId, "Demo"), 420},
         {"Assets/readme.txt", "Welcome.\n", 420}});
    zoq::testing::publish_content_package(p->files, content(sample, "org.zoq.demo", "1.0.0-rc.1"));
    zoq::testing::publish_content_package(p->files, content(sample, "org.zoq.arena", "2.0.0", {"runtime", "editor"}));
    auto future = content(sample, "org.zoq.future", "1.0.0", {"runtime", "editor"});
    future.engine_api.min_inclusive = *dist::parse_plugin_version("9.0.0");
    zoq::testing::publish_content_package(p->files, future);

    std::string with_plugins = zoq::testing::project_manifest_text(kTemplateProjectId, "Starter");
    with_plugins.insert(with_plugins.rfind('}'),
                        "  string %PluginRequirements{\"" + std::string(zoq::testing::kRequirementsReference) + "\"}\n");
    zoq::testing::publish_content_package(
        p->files, content(dist::ContentKind::template_, "org.zoq.starter", "1.0.0"),
        {{"zoqProject", with_plugins, 420},
         {std::string(zoq::testing::kRequirementsReference),
          zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.water"})), 420}});
    p->repository = std::make_unique<zoq::testing::PublishedRepository>(p->files);
    shared_published = std::move(p);
  }

  void SetUp() override {
    if (!shared_published) GTEST_SKIP() << "the TUF peer is not installed";
    server_ = std::make_unique<zoq::testing::HttpsServer>(shared_published->repository->directory());
    application_->https_client.ca_file = server_->ca_file();
    fs::copy_file(shared_published->repository->directory() / "root.json", root_);
    auto build = zoq::testing::valid_build_manifest();
    build.entry_points["archive-tool"] = {"zoqArchiveTool", "runtime"};
    zoq::testing::write_build_directory(bin_, build);
    zoq::testing::write_engine_build(bin_, {"zoqEditor"});
    zoq::testing::write_engine_build(bin_, {"zoqArchiveTool"}, tool_script());
    auto id = application_->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, NULL, 1)",
                        bin_.native()));
      return c.last_insert_rowid();
    });
    ASSERT_TRUE(id);
    installation_ = *id;
    save_repository();
  }

  void save_repository() {
    ok("set_repository_preferences", {{"preferences", {{"source", https()}, {"trusted_root", root_.string()},
                                                       {"channel", "stable"}}}});
  }
  json https() const { return {{"kind", "https"}, {"url", server_->base_url() + "good/"}}; }
  json catalog(std::string_view kind) { return ok("content_catalog", {{"installation", installation_}, {"kind", kind}}); }
  json acquire(std::string_view kind, std::string_view id, std::string_view version) {
    return ok("acquire_content", {{"kind", kind}, {"id", id}, {"version", version}});
  }
  json create_args(const std::string& digest, const fs::path& destination) const {
    return {{"digest", digest}, {"installation", installation_}, {"destination", destination.string()}};
  }
  std::size_t payload_requests() const {
    const auto requests = server_->requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.path.ends_with("/payload.zip"); });
  }
  std::vector<fs::path> creation_logs() const {
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(application_->paths.logs))
      if (entry.path().filename().native().starts_with("create-project-")) logs.push_back(entry.path());
    return logs;
  }
  bool no_operation_open() const { return lifecycle_->status_snapshot()->active.empty(); }

  std::unique_ptr<zoq::testing::HttpsServer> server_;
  fs::path root_ = dir_ / "root.json";
  fs::path bin_ = dir_ / "engine" / "bin";
  std::int64_t installation_ = 0;
};

TEST_F(ContentCommands, CatalogJudgesEachPackageSortsThemAndSeesWhatTheStoreHolds) {
  const json samples = catalog("sample");
  std::vector<std::string> order;
  for (const json& entry : samples) order.push_back(entry["id"].get<std::string>() + "@" + entry["version"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"org.zoq.arena@2.0.0", "org.zoq.demo@1.0.0", "org.zoq.demo@1.0.0-rc.1",
                                             "org.zoq.future@1.0.0"}));
  const json& demo = samples[1];
  const dist::VerifiedContentPackage& published = shared_published->demo;
  EXPECT_EQ(demo.dump(), json({{"id", "org.zoq.demo"},
                               {"version", "1.0.0"},
                               {"name", published.content.name},
                               {"digest", published.manifest.sha256},
                               {"required_components", {"runtime"}},
                               {"archive_bytes", published.content.archive.target.size},
                               {"incompatibility", nullptr},
                               {"installed", false}})
                             .dump());
  EXPECT_EQ(samples[0]["incompatibility"], kMetadata + "content package needs Engine component editor");
  // Outside the engine range and lacking a component: the range is named.
  EXPECT_EQ(samples[3]["incompatibility"], kMetadata + "content package does not support this Engine version");

  const json templates = catalog("template");
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0]["id"], "org.zoq.starter");

  // Acquired once, the same package is reported installed and a second
  // acquisition transfers nothing.
  const json acquired = acquire("sample", "org.zoq.demo", "1.0.0");
  EXPECT_EQ(acquired["digest"], demo["digest"]);
  EXPECT_EQ(acquired["package"].dump(), json::parse(dist::serialize_content_package(published.content)).dump());
  EXPECT_TRUE(no_operation_open());
  EXPECT_TRUE(catalog("sample")[1]["installed"]);
  const std::size_t transfers = payload_requests();
  EXPECT_EQ(transfers, 1u);
  EXPECT_EQ(acquire("sample", "org.zoq.demo", "1.0.0"), acquired);
  EXPECT_EQ(payload_requests(), transfers);
}

// The first step after a repository's open, once it has returned.
PointPause step_pause;

// A creation refused at once answers only after the repository it opened has
// let its trust root go: the page's next call on that root, sent the moment
// the answer arrives, opens it, however long the refused call's worker takes
// to return.
TEST_F(ContentCommands, AFastRefusalLeavesTheTrustRootFreeForTheNextCall) {
  const std::string demo = acquire("sample", "org.zoq.demo", "1.0.0")["digest"];
  step_pause.reset();
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == kRepositoryStepReturnedPoint) step_pause.hold();
  });
  const Unhook unhook{step_pause};

  json refused = create_args(demo, "");
  refused["online"] = true;
  const json empty = error("invalid_input", "cannot make an empty path absolute");
  EXPECT_EQ(failure("create_reference_project", refused), empty);
  EXPECT_EQ(failure("create_reference_project", refused), empty) << "the first call's worker still held the root";
  EXPECT_EQ(catalog("sample").size(), 4u);
}

// A step deferred after the open, in its transfer from the repository; and
// the worker, once the step after the open has returned.
PointPause reading_pause;
PointPause returned_pause;

TEST_F(ContentCommands, StepsAfterTheOpenKeepTheRepositoryForACallAnsweredFirst) {
  const std::string starter = acquire("template", "org.zoq.starter", "1.0.0")["digest"];
  // Settled after the unhooks have let its threads go.
  AnsweredFirst answered(states_, {{"install_content", answered_first<install_content_command>},
                                   {"create_from_content", answered_first<create_from_content_command>}});
  reading_pause.reset();
  returned_pause.reset();
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == dist::kArchiveChunkWrittenPoint) reading_pause.hold();
    if (point == kRepositoryStepReturnedPoint) returned_pause.hold();
  });
  const Unhook unhook_reading{reading_pause};
  const Unhook unhook_returned{returned_pause};

  // Looked at alone while the deferred step runs: a moment's hold on any other
  // lock could refuse the step.
  const auto provider_lock_held = [path = data() / "distribution-trust" /
                                          shared_published->repository->root_digest() / "provider.lock"] {
    auto file = LockFile::open(path);
    return !file || !try_lock_file_exclusive(*file);
  };
  json creation = create_args(starter, dir_ / "Projects" / "Starter");
  creation["repository"] = https();
  creation["trustedRoot"] = root_.string();
  const struct {
    std::string command;
    json args;
  } cases[] = {
      {"install_content", {{"repository", https()}, {"trustedRoot", root_.string()}, {"kind", "sample"},
                           {"id", "org.zoq.demo"}, {"version", "1.0.0"}}},
      {"create_from_content", creation},  // the template's plugin is transferred by the creation's own step
  };
  const std::size_t earlier = log_->snapshot().size();
  for (const auto& c : cases) {
    reading_pause.reset();
    returned_pause.reset();
    // The step after the open returns; the one it deferred has its transfer
    // still ahead, or waits in it.
    ASSERT_NO_FATAL_FAILURE(
        answered.expect_repository_kept(c.command, c.args, log_, returned_pause, reading_pause, provider_lock_held));
    EXPECT_THAT(locks_held(), ::testing::IsEmpty()) << c.command << ": kept past its last step";
  }
  EXPECT_EQ(log_->snapshot().size(), earlier + 2) << "a later answer went out";
  EXPECT_TRUE(catalog("sample")[1]["installed"]);
  EXPECT_EQ(storage::storage_list_projects(application_->pool)->size(), 1u);
}

TEST_F(ContentCommands, RefusalsNameTheirCauseAndLeaveNothingHeld) {
  const json no_row = error("storage", "database operation failed: no rows returned by a query that expected to "
                                       "return at least one row");
  EXPECT_EQ(failure("content_catalog", {{"installation", installation_ + 7}, {"kind", "sample"}}), no_row);
  EXPECT_EQ(failure("acquire_content", {{"kind", "sample"}, {"id", "Org.Zoq"}, {"version", "1.0.0"}}),
            error("metadata", kMetadata + "invalid plugin identifier: Org.Zoq"));
  // A sample asked for as a template is looked up under the template path.
  EXPECT_EQ(failure("acquire_content", {{"kind", "template"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}}),
            error("metadata", kMetadata + "target is absent from top-level signed metadata: "
                                          "content/template/org.zoq.demo/1.0.0/manifest.json"));
  // Arguments outside their shape never reach a body.
  for (const json& payload : {json{{"installation", installation_}, {"kind", "Sample"}}, json{{"kind", "sample"}}})
    EXPECT_TRUE(json::parse(call("content_catalog", payload).json).is_string()) << payload;

  // A busy trust root refuses at once; then it is free again.
  {
    zoq::testing::LockHolder held(
        data() / "distribution-trust" / shared_published->repository->root_digest() / "provider.lock", true);
    EXPECT_EQ(failure("acquire_content", {{"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}}),
              error("metadata", kMetadata + "trusted provider state is in use: Resource temporarily unavailable (os "
                                            "error 11)"));
  }
  EXPECT_TRUE(no_operation_open());
  EXPECT_EQ(catalog("sample").size(), 4u);

  // Package maintenance holding the store refuses an acquisition.
  {
    const auto store = dist::open_package_store_at_data_dir(data());
    ASSERT_TRUE(store);
    zoq::testing::LockHolder held(store->root / "maintenance.lock", true);
    EXPECT_EQ(failure("acquire_content", {{"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}}),
              error("io", "distribution I/O: Resource temporarily unavailable (os error 11)"));
  }

  // While the launcher quits the page's acquisition and creation are refused
  // before any file is touched; the explicit commands still run.
  ASSERT_TRUE(lifecycle_->request_quit());
  EXPECT_EQ(failure("acquire_content", {{"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}})["code"],
            "lifecycle");
  json offline = create_args(std::string(64, 'a'), dir_ / "Refused");
  offline["online"] = false;
  EXPECT_EQ(failure("create_reference_project", offline)["code"], "lifecycle");
  EXPECT_FALSE(fs::exists(dir_ / "Refused"));
  const json installed = ok("install_content", {{"repository", https()}, {"trustedRoot", root_.string()},
                                                {"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}});
  EXPECT_EQ(installed["digest"], shared_published->demo.manifest.sha256);

  // Without a saved repository the page's commands point to Settings.
  ok("set_repository_preferences", {{"preferences", nullptr}});
  const json configure = error("invalid_input", "Configure a trusted distribution repository in Settings.");
  EXPECT_EQ(failure("content_catalog", {{"installation", installation_}, {"kind", "sample"}}), configure);
}

TEST_F(ContentCommands, ExplicitRepositoriesInstallWithoutTouchingTheSavedChoice) {
  // The same signed repository as a local mirror with its own root file: not
  // the saved pair, so it opens as given.
  const fs::path other_root = dir_ / "elsewhere" / "root.json";
  fs::create_directories(other_root.parent_path());
  fs::copy_file(root_, other_root);
  const json mirror = {{"kind", "local"}, {"path", (shared_published->repository->directory() / "good").string()}};
  const json installed = ok("install_content", {{"repository", mirror}, {"trustedRoot", other_root.string()},
                                                {"kind", "template"}, {"id", "org.zoq.starter"}, {"version", "1.0.0"}});
  EXPECT_EQ(installed["package"]["id"], "org.zoq.starter");
  EXPECT_EQ(payload_requests(), 0u);
  EXPECT_EQ(ok("repository_preferences")["source"], https());
  EXPECT_TRUE(catalog("template")[0]["installed"]);
}

TEST_F(ContentCommands, ProjectsAreCreatedByTheToolAndRegistered) {
  const std::string demo = acquire("sample", "org.zoq.demo", "1.0.0")["digest"];
  const std::string starter = acquire("template", "org.zoq.starter", "1.0.0")["digest"];

  // Offline, a sample without plugins needs no saved repository at all.
  ok("set_repository_preferences", {{"preferences", nullptr}});
  json args = create_args(demo, dir_ / "Projects" / "Demo");
  args["online"] = false;
  const json created = ok("create_reference_project", args);
  const fs::path manifest = fs::canonical(dir_ / "Projects" / "Demo") / "zoqProject";
  EXPECT_EQ(created.dump(), json({{"id", kSampleProjectId},
                                  {"manifest_path", manifest.string()},
                                  {"name", "Demo"},
                                  {"engine_version", "1.2.3"},
                                  {"installation_id", nullptr},
                                  {"favorite", false},
                                  {"last_launched", nullptr}})
                                .dump());
  EXPECT_EQ(zoq::testing::read_file(dir_ / "Projects" / "Demo" / "Assets" / "readme.txt"), "Welcome.\n");
  EXPECT_TRUE(no_operation_open());
  // The tool inherited none of the command's locks.
  const auto logs = creation_logs();
  ASSERT_EQ(logs.size(), 1u);
  const std::string inherited = zoq::testing::read_file(logs[0]);
  EXPECT_NE(inherited.find("/dev/null"), std::string::npos) << inherited;
  EXPECT_EQ(inherited.find(".lock"), std::string::npos) << inherited;

  args["online"] = true;
  args["destination"] = (dir_ / "Projects" / "Other").string();
  EXPECT_EQ(failure("create_reference_project", args),
            error("invalid_input", "Configure a trusted distribution repository in Settings."));
  EXPECT_EQ(creation_logs().size(), 1u) << "refused before the tool ran";

  // Explicit repositories: both parts or none.
  json explicit_args = create_args(starter, dir_ / "Projects" / "Starter");
  explicit_args["trustedRoot"] = root_.string();
  EXPECT_EQ(failure("create_from_content", explicit_args),
            error("distribution", "Provide both the package repository and its provisioned trust root"));
  explicit_args.erase("trustedRoot");
  explicit_args["repository"] = nullptr;
  EXPECT_EQ(failure("create_from_content", explicit_args),
            error("invalid_input", "The reference project requires a trusted repository for its plugins."));
  explicit_args["repository"] = https();
  explicit_args["trustedRoot"] = root_.string();
  const json with_plugins = ok("create_from_content", explicit_args);
  EXPECT_EQ(with_plugins["id"], kTemplateProjectId);
  EXPECT_TRUE(fs::exists(dir_ / "Projects" / "Starter" /
                         (std::string(zoq::testing::kRequirementsReference) + ".lock")));

  // Folders the tool must not write into, and packages not installed.
  save_repository();
  struct Case {
    std::string digest;
    fs::path destination;
    json expected;
  } cases[] = {
      {demo, data() / "package-store" / "objects" / "New",
       error("invalid_input", "Choose a project folder outside the managed package store.")},
      {std::string(64, 'f'), dir_ / "Projects" / "Absent",
       error("invalid_input", "install this sample or template before creating a project")},
      {"F" + std::string(63, 'f'), dir_ / "Projects" / "Absent", error("metadata", kMetadata + "invalid package digest")},
      {demo, "", error("invalid_input", "cannot make an empty path absolute")},
  };
  for (const Case& c : cases) {
    json refused = create_args(c.digest, c.destination);
    refused["online"] = true;
    EXPECT_EQ(failure("create_reference_project", refused), c.expected) << c.destination;
  }
  EXPECT_EQ(creation_logs().size(), 2u);

  // A second copy of the sample elsewhere carries the same project id.
  args["destination"] = (dir_ / "Projects" / "Twice").string();
  EXPECT_EQ(failure("create_reference_project", args),
            error("invalid_input", "Project UUID already registered at another path; use Relocate if it was moved"));
  EXPECT_TRUE(fs::exists(dir_ / "Projects" / "Twice" / "zoqProject"));
  EXPECT_EQ(storage::storage_list_projects(application_->pool)->size(), 2u);
}

// Each creation's pool thread waits after its answer, as a busy machine may
// leave it, so a lock its steps still hold would be seen.
PointPause answered_pause;

TEST_F(ContentCommands, EveryCreationFreesItsLocksBeforeItsAnswer) {
  const std::string demo = acquire("sample", "org.zoq.demo", "1.0.0")["digest"];
  const std::string starter = acquire("template", "org.zoq.starter", "1.0.0")["digest"];
  answered_pause.reset(8);
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == core::project::kContentCreationAnsweredPoint) answered_pause.hold();
  });
  const Unhook unhook{answered_pause};

  json offline = create_args(demo, dir_ / "Projects" / "Demo");
  offline["online"] = false;
  json online = offline;
  online["online"] = true;
  json occupied = online;
  occupied["destination"] = (dir_ / "Projects" / "Demo").string();
  json again = online;
  again["destination"] = (dir_ / "Projects" / "Again").string();
  json explicit_args = create_args(starter, dir_ / "Projects" / "Starter");
  explicit_args["repository"] = https();
  explicit_args["trustedRoot"] = root_.string();
  const struct {
    std::string command;
    json args;
    bool ok;
  } cases[] = {
      {"create_reference_project", offline, true},
      {"create_from_content", explicit_args, true},           // the repository's provider.lock too
      {"create_reference_project", occupied, false},          // refused before the tool
      {"create_reference_project", again, false},             // refused after the tool
  };
  std::size_t paused = 0;
  for (const auto& c : cases) {
    const RecordedAnswer answer = call(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.args << ": " << answer.json;
    // The answer comes from the thread that then waits at the point.
    ++paused;
    EXPECT_TRUE(answered_pause.wait_arrivals(paused)) << c.args;
    EXPECT_THAT(locks_held(), ::testing::IsEmpty()) << c.args;
  }
  EXPECT_TRUE(no_operation_open());
}

}  // namespace
}  // namespace zoq::desktop
