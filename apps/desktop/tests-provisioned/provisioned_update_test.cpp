// The self-update of a build given a publisher endpoint and key (this test
// binary is compiled with the test endpoint and the test publisher's key)
// against a loopback HTTPS publisher with a test CA. The publisher's port is
// known only once it listens, so the loopback tests keep the build's key and
// point the endpoint at the server.
#include <gtest/gtest.h>

#include <mutex>

#include "command_fixture.hpp"
#include "commands/updater_commands.hpp"
#include "updater/publisher_body.hpp"
#include "updater/publisher_config.hpp"
#include "updater/update_package.hpp"
#include "updater/update_state.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/update_publisher.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
using zoq::testing::ScriptedReply;

class RecordingChannels final : public ChannelOpener {
 public:
  class Sender final : public ProgressSender {
   public:
    explicit Sender(RecordingChannels& owner) : owner_(owner) {}
    bool send(std::string frame) override {
      std::lock_guard lock(owner_.mutex_);
      owner_.frames_.push_back(json::parse(frame));
      return true;
    }

   private:
    RecordingChannels& owner_;
  };
  std::unique_ptr<ProgressSender> open(std::uint64_t) override { return std::make_unique<Sender>(*this); }
  std::vector<json> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> frames_;
};

constexpr const char* kMetadataPath = "/zoq-update.json";
constexpr const char* kPackagePath = "/zoq-launcher-0.2.0.package";

class ProvisionedUpdate : public CommandFixture {
 protected:
  ProvisionedUpdate() {
    package_.resize(2 * 1048576 + 524288);
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i * 31 % 251);
    zoq::testing::write_file(root_ / (kPackagePath + 1), package_);
    publish("0.2.0", update_signing_text("0.2.0", package_));
    const auto built = provisioned_publisher();
    EXPECT_TRUE(built);
    PublisherConfig loopback{server_.base_url() + "zoq-update.json", built ? built->public_key : "", server_.ca_file()};
    update_ = std::make_shared<UpdateState>(loopback, installer_);
    states_.set_update_state(update_);
    states_.set_app(placeholder_state<AppHandle>());
  }
  void publish(const std::string& version, const std::string& signed_text, std::string url = {}) {
    if (url.empty()) url = server_.base_url() + std::string(kPackagePath).substr(1);
    const json metadata = {{"version", version}, {"url", url}, {"signature", zoq::testing::test_publisher_sign(signed_text)}};
    zoq::testing::write_file(root_ / (kMetadataPath + 1), metadata.dump());
  }
  RecordedAnswer apply(const std::string& version) {
    const std::size_t before = log_->snapshot().size();
    json payload = {{"version", version}, {"confirmed", true}, {"progress", {{"__zoq_channel", 1}}}};
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request("update_apply", payload, log_, {}, channels_)));
    return log_->wait_for(before + 1).back();
  }
  bool package_requested() {
    for (const auto& r : server_.requests())
      if (r.path == kPackagePath) return true;
    return false;
  }
  bool handed_off() { return std::filesystem::exists(installer_->package_path("0.2.0")); }

  zoq::testing::TempDir root_;
  zoq::testing::HttpsServer server_{root_.path()};
  std::string package_;
  std::shared_ptr<StagedPackageInstaller> installer_ = std::make_shared<StagedPackageInstaller>(dir_ / "staged");
  std::shared_ptr<UpdateState> update_;
  std::shared_ptr<RecordingChannels> channels_ = std::make_shared<RecordingChannels>();
};

TEST_F(ProvisionedUpdate, TheBuildsEndpointAndKeyTurnTheUpdaterOn) {
  EXPECT_EQ(provisioned_publisher()->public_key, zoq::testing::kTestPublisherPublicKey);
  EXPECT_EQ(ok("update_status"), json::parse(R"({"enabled":true,"current_version":"0.1.0","reason":null})"));
  // The build's own endpoint: nothing listens there.
  states_.set_update_state(std::make_shared<UpdateState>());
  EXPECT_EQ(failure("update_check"), error("launcher_update", kPublisherCheckFailed));
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

TEST_F(ProvisionedUpdate, ASignedUpdateIsCheckedDownloadedInFramesVerifiedAndHandedOff) {
  EXPECT_EQ(ok("update_check"), json::parse(R"({"version":"0.2.0"})"));
  EXPECT_EQ(update_->pending_version().value(), "0.2.0");
  // A read returns all the body that has arrived, so a reader slowed by a
  // loaded machine may see the whole package in two pieces and frame only its
  // end. The pause past one frame's step lets a frame come before the end
  // however the pieces fall.
  ScriptedReply paused;
  paused.stall_after = 1048576 + 524288;
  paused.stall_seconds = 1;
  server_.script(kPackagePath, paused);
  const RecordedAnswer applied = apply("0.2.0");
  ASSERT_TRUE(applied.ok) << applied.json;
  EXPECT_EQ(applied.json, "null");
  EXPECT_EQ(zoq::testing::read_file(installer_->package_path("0.2.0")), package_);
  const std::uint64_t n = package_.size();
  const auto frames = channels_->frames();
  ASSERT_GE(frames.size(), 3u);
  // Each download frame at least 1 MiB past the one before, the last at the declared end.
  std::uint64_t last = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i]["phase"], "download");
    EXPECT_EQ(frames[i]["total"], n);
    const auto received = frames[i]["received"].get<std::uint64_t>();
    EXPECT_TRUE(received - last >= 1048576 || received == n) << frames[i];
    last = received;
  }
  EXPECT_EQ(last, n);
  EXPECT_EQ(frames.back(), (json{{"phase", "verify_and_install"}, {"received", n}, {"total", n}}));
  EXPECT_FALSE(update_->pending_version().value());
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

TEST_F(ProvisionedUpdate, ChecksAnswerNullForNothingNewerAndRefuseBadMetadata) {
  const std::string exact = json{{"version", "0.1.0"}, {"url", "https://x/"}, {"signature", std::string(128, '0')}}.dump();
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::optional<std::string> message;  // none: answered null
  };
  const auto body = [](std::string text) {
    ScriptedReply r;
    r.body = std::move(text);
    return r;
  };
  ScriptedReply no_content;
  no_content.status = 204;
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "https://127.0.0.1:1/elsewhere.json"}};
  ScriptedReply missing;
  missing.status = 404;
  const std::vector<Case> cases = {
      {"204", no_content, std::nullopt},
      {"same version", body(exact), std::nullopt},
      {"exactly the bound", body(exact + std::string(1048576 - exact.size(), ' ')), std::nullopt},
      {"one byte over", body(exact + std::string(1048577 - exact.size(), ' ')), kUpdateTooLarge},
      {"redirect", redirect, kUnexpectedPublisherStatus},
      {"404", missing, kUnexpectedPublisherStatus},
      {"not JSON", body("{\"version\":"), kInvalidPublisherMetadata},
      {"no signature", body(R"({"version":"0.2.0","url":"https://x/"})"), kInvalidPublisherMetadata},
      {"plain http package", body(R"({"version":"0.2.0","url":"http://x/","signature":")" + std::string(128, '0') + "\"}"),
       kInvalidPublisherMetadata},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(update_->store(PendingUpdate{"9.9.9", "https://x/", {}}));
    server_.clear_scripts();
    server_.script(kMetadataPath, c.reply);
    const RecordedAnswer answer = call("update_check");
    if (c.message) {
      EXPECT_EQ(json::parse(answer.json), error("launcher_update", *c.message)) << c.name;
    } else {
      EXPECT_TRUE(answer.ok) << c.name << answer.json;
      EXPECT_EQ(answer.json, "null") << c.name;
    }
    EXPECT_FALSE(update_->pending_version().value()) << c.name;
  }
  // The redirect was not followed.
  for (const auto& r : server_.requests()) EXPECT_NE(r.path, "/elsewhere.json");
}

TEST_F(ProvisionedUpdate, NothingIsHandedOffForABadSignatureARedirectOrAnotherVersion) {
  // Signed for another version: the package cannot pass as 0.2.0.
  publish("0.2.0", update_signing_text("0.3.0", package_));
  ASSERT_EQ(ok("update_check"), json::parse(R"({"version":"0.2.0"})"));
  EXPECT_EQ(json::parse(apply("0.2.0").json), error("launcher_update", kUpdateVerificationFailed));
  EXPECT_FALSE(handed_off());

  // Signed, but the package answer is a redirect.
  publish("0.2.0", update_signing_text("0.2.0", package_));
  ScriptedReply redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", server_.base_url() + "zoq-update.json"}};
  server_.script(kPackagePath, redirect);
  ASSERT_EQ(ok("update_check"), json::parse(R"({"version":"0.2.0"})"));
  EXPECT_EQ(json::parse(apply("0.2.0").json), error("launcher_update", kUnexpectedPublisherStatus));
  EXPECT_FALSE(handed_off());
  server_.clear_scripts();

  // A version other than the pending one is refused before any download, and
  // leaves the pending update for the one that was announced.
  ASSERT_EQ(ok("update_check"), json::parse(R"({"version":"0.2.0"})"));
  server_.clear_requests();
  EXPECT_EQ(json::parse(apply("0.3.0").json), error("launcher_update", kUpdateNotPending));
  EXPECT_FALSE(package_requested());
  EXPECT_FALSE(handed_off());
  EXPECT_EQ(update_->pending_version().value(), "0.2.0");
  ASSERT_TRUE(apply("0.2.0").ok);
  EXPECT_TRUE(handed_off());
  EXPECT_EQ(json::parse(apply("0.2.0").json), error("launcher_update", kUpdateNotPending));
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

}  // namespace
}  // namespace zoq::desktop
