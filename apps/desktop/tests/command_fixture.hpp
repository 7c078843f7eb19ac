// In-process fixture for the command bodies: the real command table and
// dispatcher over a real SQLite file in temporary XDG directories, with a
// real Lifecycle, answering one call at a time.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "lifecycle/lifecycle.hpp"
#include "zoq/base/file_lock.hpp"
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

  // The lock files under the data folder (the store's and the cache's
  // maintenance locks, provider.lock, installation leases, the transaction
  // and worker locks) that a new open cannot take at once, `kept` left out.
  // A call frees every lock it took before its answer, except those that
  // outlive it by design (a running tool's lease): check right after it.
  std::vector<std::filesystem::path> locks_held(const std::set<std::filesystem::path>& kept = {}) const {
    std::vector<std::filesystem::path> held;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::filesystem::path& path = it->path();
      if (path.extension() != ".lock" || !it->is_regular_file() || kept.contains(path)) continue;
      auto file = LockFile::open(path);
      if (!file || !try_lock_file_exclusive(*file)) held.push_back(path);
    }
    EXPECT_FALSE(error) << error.message();
    return held;
  }

  zoq::testing::TempDir dir_;
  asio::thread_pool workers_{3};
  SharedStates states_;
  Dispatcher dispatcher_;
  std::shared_ptr<core::ApplicationState> application_;
  std::shared_ptr<Lifecycle> lifecycle_ = std::make_shared<Lifecycle>();
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
};

}  // namespace zoq::desktop::testing
