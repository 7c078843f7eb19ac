// In-process fixture for the command bodies: the real command table and
// dispatcher over a real SQLite file in temporary XDG directories, with a
// real Lifecycle, answering one call at a time.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "lifecycle/lifecycle.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() : dispatcher_(command_table(), states_, workers_) {
    auto paths = core::ApplicationPaths::under(dir_ / "data", dir_ / "config", dir_ / "cache");
    EXPECT_TRUE(core::create_application_directories(paths));
    application_ = std::make_shared<core::ApplicationState>(core::open_application_storage(paths).value());
    states_.set_application(application_);
    states_.set_lifecycle(lifecycle_);
  }
  ~CommandFixture() override { settle_dispatched_work(dispatcher_, workers_); }

  RecordedAnswer call(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_)));
    return log_->wait_for(before + 1).back();
  }
  // The answer's value, expecting success.
  nlohmann::json ok(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
    const RecordedAnswer answer = call(name, std::move(payload));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return nlohmann::json::parse(answer.json);
  }
  // The {code, message} failure, expecting one.
  nlohmann::json failure(const std::string& name, nlohmann::json payload = nlohmann::json::object()) {
    const RecordedAnswer answer = call(name, std::move(payload));
    EXPECT_FALSE(answer.ok) << name << ": " << answer.json;
    return nlohmann::json::parse(answer.json);
  }
  static nlohmann::json error(std::string_view code, std::string_view message) {
    return {{"code", code}, {"message", message}};
  }

  const std::filesystem::path& data() const { return application_->paths.data; }

  zoq::testing::TempDir dir_;
  asio::thread_pool workers_{3};
  SharedStates states_;
  Dispatcher dispatcher_;
  std::shared_ptr<core::ApplicationState> application_;
  std::shared_ptr<Lifecycle> lifecycle_ = std::make_shared<Lifecycle>();
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
};

}  // namespace zoq::desktop::testing
