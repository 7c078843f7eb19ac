// Command bodies whose call was answered before they started, as no command's
// is today: whoever answers, the steps after a repository's open read it, so
// they must keep it alive themselves.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"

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

  std::vector<CommandSpec> table;
  asio::thread_pool workers{2};
  Dispatcher dispatcher;
};

}  // namespace zoq::desktop::testing
