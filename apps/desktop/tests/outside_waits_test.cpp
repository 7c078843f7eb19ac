// Waits for the outside world through the real dispatcher and command table:
// archive tools that never end, a repository server that stalls, pickers
// left open. More of them are open than there are command workers, and the
// page's polls still answer; ending them (a kill, a dialog's answer or its
// end without one, the network going away) answers every call and releases
// every operation and lock.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "command_fixture.hpp"
#include "fake_app.hpp"
#include "point_pause.hpp"
#include "recorded_channels.hpp"
#include "zoq/base/file_lock.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/core/project/project_listing.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "scripted_window.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/package_project.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/store_objects.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;
namespace dist = distribution;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTools = 4;    // archive tools that sleep until killed
constexpr std::size_t kPickers = 2;  // path pickers left open
constexpr std::size_t kWorkers = 3;  // the fixture's command workers

class OutsideWaits : public CommandFixture {
 protected:
  void SetUp() override {
    states_.set_app(app_);
    auto build = zoq::testing::valid_build_manifest();
    build.entry_points["archive-tool"] = {"zoqArchiveTool", "runtime"};
    zoq::testing::write_build_directory(bin_, build);
    zoq::testing::write_engine_build(bin_, {"zoqEditor"});
    // Records its pid, then becomes a sleep that only a signal ends.
    zoq::testing::write_engine_build(bin_, {"zoqArchiveTool"}, "echo $$ >> '" + pids_.string() + "'\nexec sleep 600\n");
    auto id = application_->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, storage::StorageError> {
      ZOQ_TRY(c.execute("INSERT INTO installations(binary_dir, sdk_root, is_default) VALUES (?, NULL, 1)",
                        bin_.native()));
      return c.last_insert_rowid();
    });
    ASSERT_TRUE(id);
    installation_ = *id;
    const auto store = dist::open_package_store_at_data_dir(data());
    ASSERT_TRUE(store);
    digest_ = zoq::testing::place_content_object(
                  *store, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "1.0.0"),
                  {{"zoqProject", zoq::testing::project_manifest_text("6e4d3c2b-1a0f-4e9d-8c7b-6a5f4e3d2c1b", "Demo"),
                    420}})
                  .digest;
  }

  void send(const std::string& name, json payload, const std::string& tag, bool with_window = false) {
    CommandRequest request = make_request(name, std::move(payload), log_, tag, channels_);
    if (with_window) request.window = window_;
    ASSERT_TRUE(dispatcher_.dispatch_command(std::move(request)));
  }

  RecordedAnswer call_with_channels(const std::string& name, json payload) {
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_, {}, channels_)));
    return log_->wait_for(before + 1).back();
  }

  std::vector<pid_t> tool_pids() const {
    std::vector<pid_t> pids;
    std::ifstream in(pids_);
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    return pids;
  }
  template <class Ready>
  static bool eventually(Ready ready) {
    for (const auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until;) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
  }
  // How long a poll takes to answer while the waits are open.
  std::chrono::milliseconds answer_time(const std::string& name) {
    const auto start = Clock::now();
    const RecordedAnswer answer = call(name);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  std::size_t open_operations() const {
    std::size_t count = 0;
    const auto status = lifecycle_->status_snapshot();
    for (const auto& operation : status->active) count += operation.count;
    return count;
  }
  std::vector<fs::path> provider_locks() const {
    std::vector<fs::path> locks;
    for (const auto& entry : fs::recursive_directory_iterator(data()))
      if (entry.path().filename() == "provider.lock") locks.push_back(entry.path());
    return locks;
  }
  // True when a new open of the lock can take it exclusively at once.
  static bool free_lock(const fs::path& lock) {
    auto file = LockFile::open(lock);
    return file && try_lock_file_exclusive(*file).has_value();
  }

  fs::path bin_ = dir_ / "engine";
  fs::path pids_ = dir_ / "tool-pids";
  std::int64_t installation_ = 0;
  std::string digest_;
  std::shared_ptr<ScriptedWindow> window_ = std::make_shared<ScriptedWindow>();
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<RecordedChannels> channels_ = std::make_shared<RecordedChannels>();
};

TEST_F(OutsideWaits, PollsAnswerWhileTheWaitsOutnumberTheWorkersAndEndingThemReleasesEverything) {
  // Signed repositories over loopback, each with its own trust root: the
  // user's saved choice, and one for each release read that names its
  // repository (as many as there are command workers); the server then
  // stalls every request.
  const bool with_network = fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models");
  std::unique_ptr<zoq::testing::HttpsServer> server;
  std::vector<std::pair<std::string, json>> reads;  // command and payload
  std::size_t repositories = 0;                      // each under its own trust root
  const std::string job = "0b6f3c2e-4d5a-4b7c-8d9e-0f1a2b3c4d5e";  // a queued download
  if (with_network) {
    zoq::testing::TargetFiles files;
    zoq::testing::publish_content_package(
        files, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "1.0.0"));
    const fs::path served = dir_ / "served";
    std::vector<std::string> names = {"saved", "distribution_catalog", "distribution_release", "distribution_plan"};
    // Of the commands that open a repository and then change something, as
    // many calls as there are command workers, each under its own trust
    // root: any of them holding a worker would leave no worker for the polls.
    for (const std::string command : {"maintenance_replace", "set_repository_preferences", "download_enqueue"})
      for (std::size_t i = 0; i < kWorkers; ++i) names.push_back(command + "." + std::to_string(i));
    names.push_back("download_run");
    repositories = names.size();
    for (const std::string& name : names) {
      const zoq::testing::PublishedRepository published(files);
      fs::create_directories(served / name);
      fs::copy(published.directory(), served / name, fs::copy_options::recursive);
      fs::copy_file(published.directory() / "root.json", dir_ / (name + "-root.json"));
    }
    server = std::make_unique<zoq::testing::HttpsServer>(served);
    application_->https_client.ca_file = server->ca_file();
    ok("set_repository_preferences",
       {{"preferences", {{"source", {{"kind", "https"}, {"url", server->base_url() + "saved/good/"}}},
                         {"trusted_root", (dir_ / "saved-root.json").string()},
                         {"channel", "stable"}}}});
    zoq::testing::ScriptedReply stall;
    stall.stall_after = 0;
    for (const std::string& name : names) server->script("/" + name + "/good/", stall, true);
    server->clear_requests();
    for (std::size_t i = 1; i < names.size(); ++i) {
      const json repository = {{"kind", "https"}, {"url", server->base_url() + names[i] + "/good/"}};
      const std::string root = (dir_ / (names[i] + "-root.json")).string();
      if (names[i] == "download_run") {
        // Queued as download_enqueue leaves it; the run stalls at the open.
        const dist::Intent intent{{repository["url"], true, root, dist::Channel::stable, "zoq-1.2.3", {"runtime"}},
                                  "identity", {"zoq-1.2.3.json", 1, std::string(64, '0')}, {}};
        const auto text = dist::intent_to_json(intent);
        ASSERT_TRUE(text);
        ASSERT_TRUE(storage::storage_insert_download_job(application_->pool, {job, *text, "zoq-1.2.3", 0, 0}));
        continue;
      }
      if (names[i].starts_with("set_repository_preferences")) {
        reads.emplace_back("set_repository_preferences",
                           json{{"preferences", {{"source", repository}, {"trusted_root", root}, {"channel", "stable"}}}});
        continue;
      }
      if (names[i].starts_with("download_enqueue")) {
        reads.emplace_back("download_enqueue",
                           json{{"request", {{"repository", repository["url"]}, {"https", true}, {"trusted_root", root},
                                             {"channel", "stable"}, {"release", "zoq-1.2.3"},
                                             {"components", json::array({"runtime"})}}},
                                {"expectedSha256", std::string(64, '0')}});
        continue;
      }
      if (names[i].starts_with("maintenance_replace")) {
        // A repair of the registered build: it stalls at the open, before the
        // installation is looked at.
        reads.emplace_back("maintenance_replace",
                           json{{"id", installation_},
                                {"source", {{"repository", repository}, {"trusted_root", root}, {"channel", "stable"}}},
                                {"replacement", {{"kind", "repair"}}},
                                {"maximumInstalledBytes", 1u << 30},
                                {"progress", {{"__zoq_channel", 1}}}});
        continue;
      }
      json payload = {{"repository", repository}, {"trustedRoot", root}, {"channel", "stable"}};
      if (names[i] != "distribution_catalog") payload["release"] = "zoq-1.2.3";
      if (names[i] == "distribution_plan") {
        payload["expectedSha256"] = std::string(64, '0');
        payload["components"] = json::array({"runtime"});
      }
      reads.emplace_back(names[i], std::move(payload));
    }
  }

  const std::size_t before = log_->snapshot().size();
  for (std::size_t i = 0; i < kTools; ++i)
    send("create_reference_project",
         {{"digest", digest_}, {"installation", installation_},
          {"destination", (dir_ / "Projects" / ("P" + std::to_string(i))).string()}, {"online", false}},
         "tool");
  window_->script(ScriptedWindow::Answer::hold);
  for (std::size_t i = 0; i < kPickers; ++i) send("pick_native_path", {{"kind", "project_directory"}}, "pick", true);
  send("support_export", json::object(), "export", true);
  if (with_network) {
    send("acquire_content", {{"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}}, "open");
    for (const auto& [name, payload] : reads) send(name, payload, "read");
    send("download_run", {{"id", job}, {"progress", {{"__zoq_channel", 2}}}}, "run");
  }

  ASSERT_TRUE(eventually([&] { return tool_pids().size() == kTools; })) << "the tools did not all start";
  window_->wait_until_held(kPickers + 1);
  if (with_network) {
    ASSERT_TRUE(eventually([&] {
      std::set<std::string> asked;
      for (const auto& request : server->requests()) asked.insert(request.path.substr(0, request.path.find('/', 1)));
      return asked.size() == repositories;
    })) << "every open reached the server";
  }
  EXPECT_EQ(log_->snapshot().size(), before) << "every wait is still open";
  // The tools' creations, the export, and with the network the content
  // acquisition, the replacements, the queued downloads and the run.
  EXPECT_EQ(open_operations(), kTools + 1 + (with_network ? 2 + 2 * kWorkers : 0));

  for (const std::string poll : {"lifecycle_status", "maintenance_snapshot", "engine_list", "engine_processes"})
    EXPECT_LT(answer_time(poll), std::chrono::seconds(1)) << poll;
  if (with_network) {
    // Each stalled open holds its trust root's provider.lock; a second open
    // is refused at once instead of queueing behind it.
    std::vector<std::pair<std::string, json>> again = reads;
    again.emplace_back("acquire_content", json{{"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}});
    for (const auto& [name, payload] : again) {
      const RecordedAnswer answer = call_with_channels(name, payload);
      ASSERT_FALSE(answer.ok) << name << ": " << answer.json;
      const json refused = json::parse(answer.json);
      EXPECT_NE(refused["message"].get<std::string>().find("trusted provider state is in use"), std::string::npos)
          << name << ": " << refused;
    }
    EXPECT_EQ(provider_locks().size(), repositories);
    for (const fs::path& lock : provider_locks()) EXPECT_FALSE(free_lock(lock)) << lock;
    // The stalled run holds download-worker.lock: another run is refused at
    // once; its cancel is recorded now and decides the run's end.
    EXPECT_FALSE(call_with_channels("download_run", {{"progress", {{"__zoq_channel", 3}}}}).ok);
    EXPECT_TRUE(ok("download_cancel", {{"id", job}})["cancel_requested"].get<bool>());
  }
  const std::size_t polls = log_->snapshot().size();

  // Ending the waits: the tools killed, the pickers answered, the export's
  // dialog finalised without a response, the server gone.
  for (pid_t pid : tool_pids()) ::kill(pid, SIGKILL);
  window_->drop_held();
  server.reset();
  const std::size_t expected = polls + kTools + kPickers + 1 + (with_network ? 2 + reads.size() : 0);
  const auto answers = log_->wait_for(expected);
  ASSERT_EQ(answers.size(), expected);
  std::map<std::string, std::vector<json>> by_tag;
  for (const RecordedAnswer& answer : answers) {
    if (answer.tag == "tool" || answer.tag == "pick" || answer.tag == "export" || answer.tag == "open" ||
        answer.tag == "read") {
      EXPECT_FALSE(answer.ok) << answer.tag << ": " << answer.json;
      by_tag[answer.tag].push_back(json::parse(answer.json));
    }
  }
  ASSERT_EQ(by_tag["tool"].size(), kTools);
  for (const json& failed : by_tag["tool"])
    EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Engine project creation failed (exit code: 137)"))
        << failed;
  for (const json& closed : by_tag["pick"]) EXPECT_EQ(closed, error("platform", "channel closed"));
  ASSERT_EQ(by_tag["export"].size(), 1u);
  EXPECT_NE(by_tag["export"][0].dump().find("channel closed"), std::string::npos) << by_tag["export"][0];
  if (with_network) {
    ASSERT_EQ(by_tag["open"].size(), 1u);
    ASSERT_EQ(by_tag["read"].size(), reads.size());
    const auto run = std::find_if(answers.begin(), answers.end(), [](const auto& a) { return a.tag == "run"; });
    ASSERT_NE(run, answers.end());
    ASSERT_TRUE(run->ok) << run->json;
    EXPECT_EQ(json::parse(run->json)["state"], "cancelled") << run->json;
  }

  // Every operation closed and every lock released: quit is no longer
  // refused, the store can be maintained and the trust root reopened.
  EXPECT_TRUE(eventually([&] { return open_operations() == 0; }));
  const auto store = dist::open_package_store_at_data_dir(data());
  ASSERT_TRUE(store);
  EXPECT_TRUE(free_lock(store->root / "maintenance.lock"));
  for (const fs::path& lock : provider_locks()) EXPECT_TRUE(free_lock(lock)) << lock;
}

TEST_F(OutsideWaits, ProjectPackageWorkHoldsNoWorkerWhileItsRepositoryStalls) {
  if (!fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models"))
    GTEST_SKIP() << "the TUF peer is not installed";
  zoq::testing::TargetFiles files;
  auto plugin = zoq::testing::valid_plugin_manifest("org.zoq.terrain", "1.0.0");
  auto artifact = zoq::testing::valid_plugin_artifact(plugin);
  const std::string directory = "plugins/artifacts/zoq-1.2.3/" + artifact.artifact + "/";
  artifact.plugin_manifest.path = directory + "plugin.json";
  artifact.archive.target.path = directory + "payload.zip";
  zoq::testing::publish_plugin_package(files, plugin, artifact);

  // As many dependency changes (each through the saved repository, chosen
  // anew before it) and as many package operations (each naming its own) as
  // there are command workers, each on its own project under its own trust
  // root, since both locks refuse a second call at once.
  const fs::path served = dir_ / "served";
  const fs::path base = fs::canonical(dir_.path());
  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (const std::string command : {"change", "packages"}) {
    for (std::size_t i = 0; i < kWorkers; ++i) {
      names.push_back(command + std::to_string(i));
      ids.push_back("5d3c2b1a-0f9e-4d8c-8b7a-6f5e4d3c2b" + std::to_string(10 + ids.size()));
      const zoq::testing::PublishedRepository published(files);
      fs::create_directories(served / names.back());
      fs::copy(published.directory(), served / names.back(), fs::copy_options::recursive);
      fs::copy_file(published.directory() / "root.json", dir_ / (names.back() + "-root.json"));
      const auto project = zoq::testing::write_package_project(
          base / names.back(), ids.back(),
          zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"})));
      ASSERT_TRUE(storage::storage_upsert_project(application_->pool, ids.back(), project.manifest.native(),
                                                  names.back(), "1.2.3"));
    }
  }
  auto server = std::make_unique<zoq::testing::HttpsServer>(served);
  application_->https_client.ca_file = server->ca_file();
  // The opens read the metadata; the signed reads of the plugin index, past
  // the open, then stall.
  zoq::testing::ScriptedReply stall;
  stall.stall_after = 0;
  for (const std::string& name : names) server->script("/" + name + "/good/targets/", stall, true);
  const auto source = [&](const std::string& name) {
    return json{{"kind", "https"}, {"url", server->base_url() + name + "/good/"}};
  };
  const auto root = [&](const std::string& name) { return (dir_ / (name + "-root.json")).string(); };
  const auto stalled = [&](const std::string& name) {
    return eventually([&] {
      const auto requests = server->requests();
      return std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return request.path.starts_with("/" + name + "/good/targets/");
      });
    });
  };
  const auto prepare_lock = [&](const std::string& id) { return data() / "plugin-environments" / id / "prepare.lock"; };

  for (std::size_t i = 0; i < kWorkers; ++i) {
    ok("set_repository_preferences",
       {{"preferences", {{"source", source(names[i])}, {"trusted_root", root(names[i])}, {"channel", "stable"}}}});
    // Approved, so that it is an operation; the stall comes before the check.
    send("change_project_dependencies",
         {{"project", ids[i]},
          {"installation", installation_},
          {"change", {{"action", "set"}, {"plugin", "org.zoq.water"}, {"version", {{"min_inclusive", "1.0.0"}}}}},
          {"approval", std::string(64, '0')}},
         "stalled");
    ASSERT_TRUE(stalled(names[i])) << names[i];
  }
  for (std::size_t i = kWorkers; i < names.size(); ++i)
    send("project_packages",
         {{"project", ids[i]}, {"installation", installation_}, {"operation", "resolve"},
          {"repository", source(names[i])}, {"trustedRoot", root(names[i])}},
         "stalled");
  for (std::size_t i = kWorkers; i < names.size(); ++i) ASSERT_TRUE(stalled(names[i])) << names[i];

  EXPECT_EQ(open_operations(), names.size());
  for (const std::string poll : {"lifecycle_status", "maintenance_snapshot", "engine_list"})
    EXPECT_LT(answer_time(poll), std::chrono::seconds(1)) << poll;
  for (const std::string& id : ids) EXPECT_FALSE(free_lock(prepare_lock(id))) << id;
  const std::vector<fs::path> roots = provider_locks();
  EXPECT_EQ(roots.size(), names.size());
  for (const fs::path& lock : roots) EXPECT_FALSE(free_lock(lock)) << lock;
  const std::size_t polls = log_->snapshot().size();

  // The server gone, every stalled call answers and lets go of everything.
  server.reset();
  const auto answers = log_->wait_for(polls + names.size());
  ASSERT_EQ(answers.size(), polls + names.size());
  for (const RecordedAnswer& answer : answers)
    if (answer.tag == "stalled") {
      EXPECT_FALSE(answer.ok) << answer.json;
    }
  EXPECT_TRUE(eventually([&] { return open_operations() == 0; }));
  for (const std::string& id : ids) EXPECT_TRUE(free_lock(prepare_lock(id))) << id;
  for (const fs::path& lock : roots) EXPECT_TRUE(free_lock(lock)) << lock;
  const auto store = dist::open_package_store_at_data_dir(data());
  ASSERT_TRUE(store);
  EXPECT_TRUE(free_lock(store->root / "maintenance.lock"));
}

TEST_F(OutsideWaits, SixtyFourStalledReadsAtOnceLeaveThePollsAnsweringAndEndingThemReleasesEveryRoot) {
  if (!fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models"))
    GTEST_SKIP() << "the TUF peer is not installed";
  // One signed repository whose every request stalls, reached under 64
  // trust roots: a root's bytes name its trusted state, so each copy with
  // more trailing line breaks is a root of its own, and its open is not
  // refused behind another's.
  constexpr std::size_t kStalls = 64;
  zoq::testing::TargetFiles files;
  zoq::testing::publish_content_package(
      files, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "1.0.0"));
  const zoq::testing::PublishedRepository published(files);
  auto server = std::make_unique<zoq::testing::HttpsServer>(published.directory());
  application_->https_client.ca_file = server->ca_file();
  zoq::testing::ScriptedReply stall;
  stall.stall_after = 0;
  server->script("/", stall, true);
  const std::string root = zoq::testing::read_file(published.directory() / "root.json");
  const std::size_t before = log_->snapshot().size();
  for (std::size_t i = 0; i < kStalls; ++i) {
    const fs::path copy = dir_ / ("root-" + std::to_string(i) + ".json");
    zoq::testing::write_file(copy, root + std::string(i, '\n'));
    send("distribution_catalog",
         {{"repository", {{"kind", "https"}, {"url", server->base_url() + "good/"}}},
          {"trustedRoot", copy.string()},
          {"channel", "stable"}},
         "stalled");
  }
  // Each open looks for a newer root (there is none) and then waits on the
  // timestamp that never comes.
  ASSERT_TRUE(eventually([&] {
    const auto requests = server->requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& request) {
             return request.path == "/good/metadata/timestamp.json";
           }) >= static_cast<std::ptrdiff_t>(kStalls);
  })) << "every open stalled at the server";
  EXPECT_EQ(log_->snapshot().size(), before) << "every read is still waiting";
  const std::vector<fs::path> roots = provider_locks();
  EXPECT_EQ(roots.size(), kStalls);
  for (const fs::path& lock : roots) EXPECT_FALSE(free_lock(lock)) << lock;
  for (const std::string poll : {"engine_list", "maintenance_snapshot", "lifecycle_status"})
    EXPECT_LT(answer_time(poll), std::chrono::seconds(1)) << poll;
  const std::size_t polls = log_->snapshot().size();

  server.reset();
  const auto answers = log_->wait_for(polls + kStalls);
  ASSERT_EQ(answers.size(), polls + kStalls);
  for (const RecordedAnswer& answer : answers) {
    if (answer.tag == "stalled") {
      EXPECT_FALSE(answer.ok) << answer.json;
    }
  }
  for (const fs::path& lock : roots) EXPECT_TRUE(free_lock(lock)) << lock;
}

// The commands whose signed reads, transfers and installs come after the
// open: as many calls of each as there are command workers, each through the
// saved repository chosen anew before it (a trust root's provider.lock
// refuses a second open at once), stalled by the server past the open.
TEST_F(OutsideWaits, SignedReadsAfterTheOpenHoldNoWorker) {
  if (!fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models"))
    GTEST_SKIP() << "the TUF peer is not installed";
  zoq::testing::TargetFiles files;
  zoq::testing::publish_content_package(
      files, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.demo", "1.0.0"));
  const auto plugin = zoq::testing::valid_plugin_manifest("org.zoq.terrain", "1.0.0");
  zoq::testing::publish_plugin_package(files, plugin, zoq::testing::valid_plugin_artifact(plugin));
  const fs::path served = dir_ / "served";
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kWorkers; ++i) {
    names.push_back("r" + std::to_string(i));
    const zoq::testing::PublishedRepository published(files);
    fs::create_directories(served / names.back());
    fs::copy(published.directory(), served / names.back(), fs::copy_options::recursive);
    fs::copy_file(published.directory() / "root.json", dir_ / (names.back() + "-root.json"));
  }
  // An installed sample whose project requires the plugin: creating a
  // project from it reads the plugin catalog first.
  const auto store = dist::open_package_store_at_data_dir(data());
  ASSERT_TRUE(store);
  std::string manifest = zoq::testing::project_manifest_text("7f5e4d3c-2b1a-4f0e-9d8c-7b6a5f4e3d2c", "Planted");
  manifest.insert(manifest.rfind('}'),
                  "  string %PluginRequirements{\"" + std::string(zoq::testing::kRequirementsReference) + "\"}\n");
  const std::string planted =
      zoq::testing::place_content_object(
          *store, zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.planted", "1.0.0"),
          {{"zoqProject", manifest, 420},
           {std::string(zoq::testing::kRequirementsReference),
            zoq::testing::requirements_bytes(zoq::testing::requirements_of({"org.zoq.terrain"})), 420}})
          .digest;

  const json acquisition = {{"installation", installation_}, {"id", "org.zoq.terrain"}, {"version", "1.0.0"},
                            {"confirmed", nullptr}, {"repair", false}};
  struct Case {
    std::string command;
    json payload;
    bool confirmed = false;  // with the fingerprint of the plan read before the stall
  } cases[] = {
      {"acquire_content", {{"kind", "sample"}, {"id", "org.zoq.demo"}, {"version", "1.0.0"}}},
      {"create_reference_project", {{"digest", planted}, {"installation", installation_}, {"online", true}}},
      {"plugin_catalog", {{"installation", installation_}, {"includeOtherBuilds", false}}},
      {"acquire_plugin", acquisition},
      {"acquire_plugin", acquisition, true},
      {"content_catalog", {{"installation", installation_}, {"kind", "sample"}}},
  };
  std::size_t stalled_calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.confirmed ? " confirmed" : ""));
    auto server = std::make_unique<zoq::testing::HttpsServer>(served);
    application_->https_client.ca_file = server->ca_file();
    zoq::testing::ScriptedReply stall;
    stall.stall_after = 0;
    for (const std::string& name : names) {
      ok("set_repository_preferences",
         {{"preferences", {{"source", {{"kind", "https"}, {"url", server->base_url() + name + "/good/"}}},
                           {"trusted_root", (dir_ / (name + "-root.json")).string()},
                           {"channel", "stable"}}}});
      json payload = c.payload;
      if (c.command == "create_reference_project") payload["destination"] = (dir_ / "Projects" / name).string();
      if (c.confirmed) payload["confirmed"] = ok(c.command, c.payload)["fingerprint"];
      server->script("/" + name + "/good/targets/", stall, true);
      server->clear_requests();
      send(c.command, payload, "stalled");
      ASSERT_TRUE(eventually([&] {
        const auto requests = server->requests();
        return std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
          return request.path.starts_with("/" + name + "/good/targets/");
        });
      })) << name;
    }
    stalled_calls += names.size();

    for (const std::string poll : {"lifecycle_status", "engine_list"})
      EXPECT_LT(answer_time(poll), std::chrono::seconds(1)) << poll;
    const std::vector<fs::path> roots = provider_locks();
    for (const fs::path& lock : roots) EXPECT_FALSE(free_lock(lock)) << lock;

    // The server gone, every stalled call answers and lets go of everything.
    const std::size_t polls = log_->snapshot().size();
    server.reset();
    const auto answers = log_->wait_for(polls + names.size());
    ASSERT_EQ(answers.size(), polls + names.size());
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](const auto& a) { return a.tag == "stalled"; }),
              static_cast<std::ptrdiff_t>(stalled_calls));
    for (std::size_t i = polls; i < answers.size(); ++i) EXPECT_FALSE(answers[i].ok) << answers[i].json;
    EXPECT_TRUE(eventually([&] { return open_operations() == 0; }));
    for (const fs::path& lock : roots) EXPECT_TRUE(free_lock(lock)) << lock;
  }
  EXPECT_TRUE(free_lock(store->root / "maintenance.lock"));
}

// The first reads of a registered manifest wait there until released, as on
// a mount that stalls; later reads pass.
PointPause held_reads;

TEST_F(OutsideWaits, ProjectListingsHoldNoWorkerWhileTheirManifestReadsStall) {
  const std::string id = "3c2b1a0f-9e8d-4c7b-8a6f-5e4d3c2b1a0f";
  const fs::path manifest = fs::canonical(zoq::testing::write_project_manifest(dir_ / "Stalled", id, "Stalled"));
  ASSERT_TRUE(storage::storage_upsert_project(application_->pool, id, manifest.native(), "Stalled", "1.2.3"));
  // As many of each listing as there are command workers: either kind
  // holding a worker would leave none for the polls.
  held_reads.reset(2 * kWorkers);
  set_test_point_hook([](std::string_view point, std::string_view) {
    if (point == core::project::kRegisteredManifestReadPoint) held_reads.hold();
  });
  const Unhook unhook{held_reads};

  const std::size_t before = log_->snapshot().size();
  for (std::size_t i = 0; i < kWorkers; ++i) {
    send("project_list", json::object(), "held list");
    send("maintenance_snapshot", json::object(), "held snapshot");
  }
  ASSERT_TRUE(held_reads.wait_reached())
      << held_reads.arrivals() << " of " << 2 * kWorkers << " listings reached their manifest read";
  EXPECT_EQ(log_->snapshot().size(), before) << "every held listing is still waiting";
  for (const std::string poll : {"lifecycle_status", "engine_list", "maintenance_snapshot", "project_list"})
    EXPECT_LT(answer_time(poll), std::chrono::seconds(1)) << poll;
  const std::size_t polls = log_->snapshot().size();

  // Released, every held listing answers with the project as it reads now.
  held_reads.release();
  const auto answers = log_->wait_for(polls + 2 * kWorkers);
  ASSERT_EQ(answers.size(), polls + 2 * kWorkers);
  std::map<std::string, std::size_t> held_answers;
  for (const RecordedAnswer& answer : answers) {
    if (!answer.tag.starts_with("held")) continue;
    ++held_answers[answer.tag];
    ASSERT_TRUE(answer.ok) << answer.tag << ": " << answer.json;
    const json value = json::parse(answer.json);
    if (answer.tag == "held list") {
      ASSERT_EQ(value.size(), 1u) << value;
      EXPECT_EQ(value[0]["manifest"]["manifest_path"], manifest.string()) << value;
      EXPECT_TRUE(value[0]["diagnostic"].is_null()) << value;
    } else {
      EXPECT_EQ(value["projects"], json::parse(R"([{"id":")" + id + R"(","name":"Stalled","installation_id":null}])"));
      EXPECT_EQ(value["engines"].size(), 1u) << value;
    }
  }
  EXPECT_EQ(held_answers, (std::map<std::string, std::size_t>{{"held list", kWorkers}, {"held snapshot", kWorkers}}));
}

}  // namespace
}  // namespace zoq::desktop
