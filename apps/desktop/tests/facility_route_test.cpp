// A page's facility commands go through the capability: granted ones reach
// the shell's answerer, the rest are refused; program commands need no grant.
#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "bridge/page_message.hpp"
#include "commands/command_table.hpp"
#include "lifecycle/lifecycle.hpp"

namespace zoq::desktop::bridge {
namespace {

// The two parts of a page reply that the tests compare: whether the command succeeded, and its
// payload as raw JSON text.
struct Answer {
  bool ok;
  std::string json;
};

class FacilityRouteTest : public ::testing::Test {
 protected:
  // The route keeps only a pointer to grant_, so the fixture must outlive every message sent
  // through it. The label "main" matches the default grant, which leaves each test to break one
  // condition at a time.
  FacilityRouteTest() : dispatcher_(command_table(), states_, pool_) {
    states_.set_lifecycle(std::make_shared<Lifecycle>());
    route_.grant = &grant_;
    route_.window_label = "main";
    route_.answer = [this](std::string_view command,
                           const nlohmann::json&) -> std::optional<std::expected<std::string, std::string>> {
      ++answered_;
      // The command arrives here without the "shell:" prefix that the page wrote. An empty
      // optional means the shell has no such facility, which the page sees as a "not found" error.
      if (command == "window|inner_size") return std::string(R"({"width":1280,"height":800})");
      return std::nullopt;
    };
  }

  // Takes the outbox right after dispatching, without waiting, so the reply must already be there
  // when dispatch_page_message returns. The fixed id 7 has to come back on the single message.
  Answer send(std::string_view cmd, bool local_page = true) {
    const std::string text = nlohmann::json{{"id", 7}, {"cmd", cmd}, {"args", nlohmann::json::object()}}.dump();
    dispatch_page_message(text, local_page, route_, dispatcher_, outbox_, nullptr, nullptr);
    auto messages = outbox_->take();
    EXPECT_EQ(messages.size(), 1u) << cmd;
    if (messages.empty()) return {false, ""};
    EXPECT_EQ(messages.front().id, 7u);
    return {messages.front().ok, messages.front().payload};
  }

  asio::thread_pool pool_{1};
  SharedStates states_;
  Dispatcher dispatcher_;
  ResolvedGrant grant_ = ResolvedGrant::core_default_for_main();
  FacilityRoute route_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>([] {});
  int answered_ = 0;
};

TEST_F(FacilityRouteTest, GrantedWindowQueriesAreAnsweredAndTheRestRefusedByTheCapability) {
  const struct {
    std::string_view cmd;
    bool ok;
    std::string json;
  } cases[] = {
      {"shell:window|inner_size", true, R"({"width":1280,"height":800})"},
      {"shell:dialog|open", false, R"("Command dialog|open not allowed by ACL")"},
      {"shell:notification|notify", false, R"("Command notification|notify not allowed by ACL")"},
      {"shell:window-state|save_window_state", false, R"("Command window-state|save_window_state not allowed by ACL")"},
      {"shell:updater|check", false, R"("Command updater|check not allowed by ACL")"},
      // Granted, but not a facility this shell provides.
      {"shell:menu|new", false, R"("Command shell:menu|new not found")"},
  };
  // Two of the six cases pass the grant: window|inner_size, which is answered, and menu|new, for
  // which the answerer returns nothing. The other four stop earlier, so the counter ends at 2.
  for (const auto& c : cases) {
    const Answer answer = send(c.cmd);
    EXPECT_EQ(answer.ok, c.ok) << c.cmd;
    EXPECT_EQ(answer.json, c.json) << c.cmd;
  }
  // Refused commands never reach the shell's answerer.
  EXPECT_EQ(answered_, 2);

  // A program command works without any grant entry.
  EXPECT_TRUE(send("lifecycle_status").ok);
}

TEST_F(FacilityRouteTest, OtherWindowsAndPagesTheShellDidNotServeAreRefusedEveryFacilityCommand) {
  const std::string refused = R"("Command window|inner_size not allowed by ACL")";
  // The same command is granted in the other test, so the refusal here comes from local_page being
  // false alone.
  EXPECT_EQ(send("shell:window|inner_size", false).json, refused);
  route_.window_label = "settings";
  EXPECT_EQ(send("shell:window|inner_size").json, refused);
  route_.grant = nullptr;
  // Puts the label back to "main" so that the null grant is the only reason left for the refusal.
  route_.window_label = "main";
  EXPECT_EQ(send("shell:window|inner_size").json, refused);
  EXPECT_EQ(answered_, 0);
}

}  // namespace
}  // namespace zoq::desktop::bridge
