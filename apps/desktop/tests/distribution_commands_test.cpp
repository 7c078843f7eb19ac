// The repository, release and archive cache commands through the real
// dispatcher, over a release signed by the TUF peer and served by a real
// HTTPS server on loopback (and as a local mirror).
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/trust_root.hpp"
#include "zoq/storage/settings_queries.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kInUse =
    "invalid distribution metadata: trusted provider state is in use: Resource temporarily unavailable (os error 11)";
const std::string kRootChanged =
    "The provisioned trust root changed. Review the publisher and save the repository again.";

struct SignedRelease {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease release;
  zoq::testing::SignedMirror signed_;
};
SignedRelease* shared_release = nullptr;

class DistributionCommands : public CommandFixture {
 protected:
  static void SetUpTestSuite() {
    if (shared_release || !fs::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models")) return;
    shared_release = new SignedRelease;
    shared_release->release = zoq::testing::write_engine_release(shared_release->dir / "source");
    shared_release->signed_ =
        zoq::testing::sign_engine_release(shared_release->dir / "signed", shared_release->dir / "source");
  }

  void SetUp() override {
    if (!shared_release) GTEST_SKIP() << "the TUF peer is not installed";
    server_ = std::make_unique<zoq::testing::HttpsServer>(shared_release->signed_.mirror);
    application_->https_client.ca_file = server_->ca_file();
    fs::copy_file(shared_release->signed_.trusted_root, root_);
  }

  const zoq::testing::EngineRelease& release() const { return shared_release->release; }
  json https() const { return {{"kind", "https"}, {"url", server_->base_url()}}; }
  json mirror() const { return {{"kind", "local"}, {"path", shared_release->signed_.mirror.string()}}; }
  json named(json source, json extra = json::object()) const {
    extra["repository"] = std::move(source);
    extra["trustedRoot"] = root_.string();
    if (!extra.contains("channel")) extra["channel"] = "stable";
    return extra;
  }
  json release_args(json source) const { return named(std::move(source), {{"release", "zoq-1.2.3"}}); }
  json plan_args(json source, std::string sha, json components) const {
    return named(std::move(source),
                 {{"release", "zoq-1.2.3"}, {"expectedSha256", std::move(sha)}, {"components", std::move(components)}});
  }
  std::string release_sha() const { return release().release_target.sha256; }

  std::unique_ptr<zoq::testing::HttpsServer> server_;
  fs::path root_ = dir_ / "root.json";
};

TEST_F(DistributionCommands, ArgumentRecordsAreRefusedByTheShellWithTheReadersReason) {
  const auto args = [](std::string key, std::string command, std::string reason) {
    return "invalid args `" + key + "` for command `" + command + "`: " + reason;
  };
  const json source = {{"kind", "local"}, {"path", "/m"}};
  struct Case {
    std::string command;
    json payload;
    std::string expected;
  } cases[] = {
      {"distribution_catalog", {{"repository", source}, {"channel", "stable"}},
       args("trustedRoot", "distribution_catalog", "command distribution_catalog missing required key trustedRoot")},
      {"distribution_catalog", {{"repository", nullptr}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "invalid type: null, expected struct RepositorySource")},
      {"distribution_catalog", {{"repository", "https://x/"}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "invalid type: string \"https://x/\", expected struct RepositorySource")},
      {"distribution_catalog", {{"repository", {{"kind", "HTTPS"}, {"url", "u"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "unknown variant `HTTPS`, expected `local` or `https`")},
      {"distribution_catalog", {{"repository", {{"kind", "local"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "missing field `path`")},
      {"distribution_catalog", {{"repository", {{"kind", "local"}, {"path", "/m"}, {"url", "u"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}},
       args("repository", "distribution_catalog", "unknown field `url`, expected `path`")},
      {"distribution_catalog", {{"repository", source}, {"trustedRoot", "/r"}, {"channel", "Stable"}},
       args("channel", "distribution_catalog",
            "unknown variant `Stable`, expected one of `stable`, `preview`, `candidate`, `nightly`")},
      {"distribution_catalog", {{"repository", source}, {"trustedRoot", "/r"}, {"channel", "beta"}},
       args("channel", "distribution_catalog",
            "unknown variant `beta`, expected one of `stable`, `preview`, `candidate`, `nightly`")},
      {"set_repository_preferences",
       {{"preferences", {{"source", source}, {"trusted_root", "/r"}, {"channel", "stable"}, {"root_identity", "ab"}}}},
       args("preferences", "set_repository_preferences",
            "unknown field `root_identity`, expected one of `source`, `trusted_root`, `channel`")},
      {"set_repository_preferences", {{"preferences", {{"source", source}, {"channel", "stable"}}}},
       args("preferences", "set_repository_preferences", "missing field `trusted_root`")},
      {"set_repository_preferences", {{"preferences", {{"source", source}, {"trusted_root", 1}, {"channel", "stable"}}}},
       args("preferences", "set_repository_preferences", "invalid type: integer `1`, expected path string")},
      {"maintenance_updates", {{"id", 1}, {"source", {{"repository", source}, {"trusted_root", "/r"}}}},
       args("source", "maintenance_updates", "missing field `channel`")},
      {"cache_policy", {{"action", {{"kind", "trim"}}}}, args("action", "cache_policy", "missing field `bytes`")},
      {"cache_policy", {{"action", {{"kind", "set_quota"}, {"bytes", -1}}}},
       args("action", "cache_policy", "invalid value: integer `-1`, expected u64")},
      {"cache_policy", {{"action", {{"kind", "set_quota"}, {"bytes", 1.5}}}},
       args("action", "cache_policy", "invalid type: floating point `1.5`, expected u64")},
      {"cache_policy", {{"action", {{"kind", "shrink"}}}},
       args("action", "cache_policy", "unknown variant `shrink`, expected one of `set_quota`, `clear_quota`, `trim`")},
      {"cache_policy", {{"action", {{"bytes", 1}}}}, args("action", "cache_policy", "missing field `kind`")},
  };
  for (const Case& c : cases) {
    const RecordedAnswer answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.payload;
    EXPECT_EQ(answer.json, json(c.expected).dump()) << c.payload;
  }
  // A source record drops keys it does not know; its repository is then opened.
  const json extra = {{"repository", source}, {"trusted_root", (dir_ / "absent.json").string()}, {"channel", "stable"},
                      {"root_identity", "ab"}};
  EXPECT_EQ(failure("maintenance_updates", {{"id", 1}, {"source", extra}})["code"], "internal");  // read, not refused
  EXPECT_EQ(failure("distribution_catalog", named({{"kind", "local"}, {"path", (dir_ / "absent").string()}}))["code"],
            "not_found");
}

TEST_F(DistributionCommands, SavedRepositoryIsCanonicalCheckedAndIdentityBound) {
  EXPECT_TRUE(ok("repository_preferences").is_null());
  EXPECT_TRUE(ok("set_repository_preferences").is_null());
  EXPECT_TRUE(ok("set_repository_preferences", {{"preferences", nullptr}}).is_null());

  // A relative spelling of the mirror and the root is saved canonical.
  fs::create_directories(dir_ / "work");
  const fs::path mirror_dir = shared_release->signed_.mirror;
  const std::string spelled = (mirror_dir / "." / "metadata" / "..").string() + "/";
  const json saved = ok("set_repository_preferences",
                        {{"preferences",
                          {{"source", {{"kind", "local"}, {"path", spelled}}},
                           {"trusted_root", (dir_ / "work" / ".." / "root.json").string()},
                           {"channel", "preview"}}}});
  const std::string identity =
      distribution::repository::root_identity(zoq::testing::read_file(root_));
  EXPECT_EQ(saved.dump(), json::parse(R"({"source":{"kind":"local","path":")" + fs::canonical(mirror_dir).string() +
                                      R"("},"trusted_root":")" + fs::canonical(root_).string() +
                                      R"(","channel":"preview","root_identity":")" + identity + R"("})")
                              .dump());
  EXPECT_EQ(ok("repository_preferences"), saved);

  // A save that cannot be checked keeps the earlier choice.
  json missing = {{"source", https()}, {"trusted_root", (dir_ / "absent.json").string()}, {"channel", "stable"}};
  EXPECT_EQ(failure("set_repository_preferences", {{"preferences", missing}}),
            error("not_found", "No such file or directory (os error 2)"));
  EXPECT_EQ(ok("repository_preferences"), saved);

  // The saved pair, spelled with a trailing separator, is identity-checked.
  const json canonical_local = {{"kind", "local"}, {"path", fs::canonical(mirror_dir).string() + "/"}};
  const json saved_pair = {{"repository", canonical_local},
                           {"trustedRoot", saved["trusted_root"]},
                           {"channel", "stable"}};
  EXPECT_EQ(ok("distribution_catalog", saved_pair)["channel"], "stable");
  zoq::testing::write_file(root_, zoq::testing::read_file(root_) + "\n");
  EXPECT_EQ(failure("distribution_catalog", saved_pair), error("invalid_input", kRootChanged));
  // Any other pair opens as passed: the new root file is read as itself.
  EXPECT_EQ(ok("distribution_catalog", named(https()))["releases"].size(), 1u);

  // Saving again with the changed root takes its new identity.
  json again = {{"source", https()}, {"trusted_root", root_.string()}, {"channel", "stable"}};
  const json resaved = ok("set_repository_preferences", {{"preferences", again}});
  EXPECT_EQ(resaved["source"], https());
  EXPECT_NE(resaved["root_identity"], identity);
  EXPECT_EQ(ok("distribution_catalog", named(https()))["channel"], "stable");

  EXPECT_TRUE(ok("set_repository_preferences", {{"preferences", nullptr}}).is_null());
  EXPECT_TRUE(ok("repository_preferences").is_null());
}

TEST_F(DistributionCommands, SavedTextThatDoesNotParseFailsEveryNamedRepository) {
  ASSERT_TRUE(storage::storage_write_distribution_preferences(application_->pool, std::string("{}")));
  EXPECT_EQ(failure("repository_preferences"), error("metadata", "distribution JSON: missing field `source` at line 1 column 2"));
  EXPECT_EQ(failure("distribution_catalog", named(https()))["code"], "metadata");
  // Saving again repairs it.
  EXPECT_EQ(ok("set_repository_preferences",
               {{"preferences", {{"source", https()}, {"trusted_root", root_.string()}, {"channel", "stable"}}}})["source"],
            https());
}

TEST_F(DistributionCommands, CatalogReleaseAndPlanAnswerTheVerifiedDocuments) {
  for (const json& source : {https(), mirror()}) {
    SCOPED_TRACE(source.dump());
    const json catalog = ok("distribution_catalog", named(source));
    EXPECT_EQ(catalog.dump(), json::parse(distribution::serialize_catalog(release().catalog)).dump());

    const json detail = ok("distribution_release", release_args(source));
    EXPECT_EQ(detail["manifest"].dump(), json::parse(distribution::serialize_release_manifest(release().manifest)).dump());
    EXPECT_FALSE(detail["manifest"].contains("profiles"));
    EXPECT_EQ(detail["sha256"], catalog["releases"][0]["manifest"]["sha256"]);
    EXPECT_EQ(detail["profiles"], json::array());

    const json plan = ok("distribution_plan", plan_args(source, detail["sha256"], {"samples"}));
    EXPECT_EQ(plan["components"], json({"runtime", "samples"}));
    EXPECT_EQ(plan["archives"].size(), 2u);
    EXPECT_EQ(plan["download_bytes"], release().archives[0].size + release().archives[2].size);
  }
  std::string upper = release_sha();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string command;
    json payload;
    json expected;
  } cases[] = {
      {"distribution_release", named(https(), {{"release", "zoq-9.9.9"}}),
       error("metadata", "invalid distribution metadata: release not present in verified catalog")},
      {"distribution_catalog", named(https(), {{"channel", "nightly"}}),
       error("metadata",
             "invalid distribution metadata: target is absent from top-level signed metadata: catalog/nightly.json")},
      {"distribution_plan", plan_args(https(), upper, {"runtime"}),
       error("distribution", "Release identity changed; reload the catalog")},
      {"distribution_plan", plan_args(https(), release_sha(), json::array()),
       error("metadata", "invalid distribution metadata: select at least one component")},
      {"distribution_plan", plan_args(https(), release_sha(), {"runtime", "runtime"}),
       error("metadata", "invalid distribution metadata: duplicate list item")},
      {"distribution_plan", plan_args(https(), release_sha(), {"tools"}),
       error("metadata", "invalid distribution metadata: unknown component: tools")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.command, c.payload), c.expected) << c.payload;
  }
  // A repository held by another command's open makes the call fail at once.
  {
    auto held = core::open_trusted_repository(application_->paths, {core::RepositorySource::Kind::Https, server_->base_url()},
                                              root_, application_->https_client);
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_EQ(failure("distribution_catalog", named(https())), error("metadata", kInUse));
  }
  EXPECT_TRUE(call("distribution_catalog", named(https())).ok);
}

TEST_F(DistributionCommands, CachePolicySetsClearsAndTrimsWholeFiles) {
  const fs::path cache = distribution::archive_cache_directory(data());
  const auto usage = [](std::uint64_t archive, std::uint64_t partial, std::uint64_t zips, std::uint64_t partials,
                        json maximum) {
    return json{{"archive_bytes", archive}, {"partial_bytes", partial}, {"archive_count", zips},
                {"partial_count", partials}, {"maximum_bytes", maximum}};
  };
  const auto action = [](json a) { return json{{"action", std::move(a)}}; };
  // Any action creates a missing cache.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "clear_quota"}, {"bytes", 5}})), usage(0, 0, 0, 0, nullptr));
  EXPECT_EQ(zoq::testing::read_file(cache / "quota"), "unlimited");

  const auto entry = [&](char digit, std::string_view ending, std::size_t size, int age) {
    const fs::path path = cache / (std::string(64, digit) + std::string(ending));
    zoq::testing::write_file(path, std::string(size, 'x'));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(age));
    return path;
  };
  const fs::path partial = entry('a', ".partial", 10, 1);
  const fs::path older = entry('b', ".zip", 100, 3);
  const fs::path newer = entry('c', ".zip", 1000, 2);
  zoq::testing::write_file(cache / "notes.txt", "ignored");

  EXPECT_EQ(ok("cache_policy", action({{"kind", "set_quota"}, {"bytes", 0}})), usage(1100, 10, 2, 1, 0));
  EXPECT_EQ(ok("cache_policy", action({{"kind", "trim"}, {"bytes", 5000}})), usage(1100, 10, 2, 1, 0));
  // The partial goes first, then the older archive; the target lies between steps.
  EXPECT_EQ(ok("cache_policy", action({{"kind", "trim"}, {"bytes", 1050}})), usage(1000, 0, 1, 0, 0));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newer));
  {
    zoq::testing::LockHolder transfer(cache / "maintenance.lock", false);
    EXPECT_EQ(failure("cache_policy", action({{"kind", "trim"}, {"bytes", 0}})),
              error("io", "distribution I/O: Resource temporarily unavailable (os error 11)"));
    EXPECT_TRUE(fs::exists(newer));
  }
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  zoq::testing::write_file(cache / "quota", "lots");
  EXPECT_EQ(failure("cache_policy", action({{"kind", "trim"}, {"bytes", 0}})),
            error("metadata", "invalid distribution metadata: invalid cache quota"));
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_EQ(ok("cache_policy", action({{"kind", "set_quota"}, {"bytes", 7}})), usage(1000, 0, 1, 0, 7));
  EXPECT_EQ(ok("cache_policy", action({{"kind", "trim"}, {"bytes", 0}})), usage(0, 0, 0, 0, 7));
}

}  // namespace
}  // namespace zoq::desktop
