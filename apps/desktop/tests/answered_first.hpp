// Command bodies whose call was answered before they started, as no command's
// is today: whoever answers, the steps after a repository's open read it, so
// they must keep it alive themselves.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "point_pause.hpp"
#include "zoq/testing/background_work.hpp"

namespace zoq::desktop::testing {

// A command's real body, run after its call is answered.
template <CommandHandler body>
CommandReply answered_first(CommandCall& call) {
  call.answer.finish(nlohmann::ordered_json("answered first"));
  return body(call);
}

// A dispatcher over such bodies (the table's commands named in `bodies`,
// each with its answered-first body), settled before the fixture's folders go.
struct AnsweredFirst {
  AnsweredFirst(const SharedStates& states, const std::map<std::string, CommandHandler>& bodies)
      : table(answered_table(bodies)), dispatcher(table, states, workers) {}
  ~AnsweredFirst() { settle_dispatched_work(dispatcher, workers); }

  static std::vector<CommandSpec> answered_table(const std::map<std::string, CommandHandler>& bodies) {
    std::vector<CommandSpec> specs;
    for (CommandSpec spec : command_table()) {
      const auto body = bodies.find(std::string(spec.name));
      if (body == bodies.end()) continue;
      spec.handler = body->second;
      specs.push_back(spec);
    }
    return specs;
  }

  // One call: its answer is the body's own, its step after the repository's
  // open returns while the repository is still held, and a later step that
  // reads it reaches `step`; both are then let go and the call ends.
  void expect_repository_kept(const std::string& command, const nlohmann::json& args,
                              const std::shared_ptr<AnswerLog>& log, PointPause& returned, PointPause& step,
                              const std::function<bool()>& repository_held) {
    SCOPED_TRACE(command);
    const std::size_t before = log->snapshot().size();
    ASSERT_TRUE(dispatcher.dispatch_command(make_request(command, args, log)));
    const auto answers = log->wait_for(before + 1);
    ASSERT_EQ(answers.size(), before + 1);
    EXPECT_EQ(answers.back().json, nlohmann::json("answered first").dump());
    ASSERT_TRUE(returned.wait_reached());
    ASSERT_TRUE(repository_held()) << "the repository ended before the step that reads it";
    ASSERT_TRUE(step.wait_reached());
    step.release();
    returned.release();
    ASSERT_TRUE(dispatcher.wait_for_calls(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    ASSERT_TRUE(::zoq::testing::wait_for_background_work());
  }

  std::vector<CommandSpec> table;
  asio::thread_pool workers{2};
  Dispatcher dispatcher;
};

}  // namespace zoq::desktop::testing
