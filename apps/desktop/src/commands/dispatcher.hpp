// The command dispatcher: finds a command by its exact name, runs it where its
// table entry says, reads its parameters in declaration order and answers the
// request exactly once.
//
// `async` commands move the whole request into a detached task on the command
// worker pool and answer in completion order (a body that waits for the
// outside world returns a deferred reply and answers from its last step,
// never holding a worker while it waits); `sync` commands run on the
// calling (GTK main) thread before `dispatch_command` returns. A parameter that
// cannot be read ends the request with the shell's plain text
// "invalid args `{key}` for command `{name}`: {reason}" and the handler never
// runs. The dispatcher keeps no state of its own beyond the count of open
// calls, and logs nothing.
//
// Threading: `dispatch_command` is called on the main thread, one request
// after another; the table and the shared states outlive every task.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include "commands/argument_reader.hpp"
#include "commands/command_context.hpp"
#include "commands/command_reply.hpp"

namespace zoq::desktop {

enum class RunMode { async, sync };

// The one answer of a call, shared by the steps of a body that goes on after
// its handler returned (an awaited child, dialog, lock or blocking step).
// Copies share the answer: the first `finish` sends it, later ones are
// ignored, and when the last copy is dropped unanswered the call is answered
// with kUnansweredCallText, so every call settles. What a body `hold`s (a
// lifecycle operation, a lock, an opened repository) is released before the
// answer is sent, on every path.
//
// Threading: any thread; one finish wins.
class DeferredAnswer {
 public:
  DeferredAnswer() = default;
  // `open_call` is kept until the last copy goes: the dispatcher counts the
  // calls whose steps have not all ended by it.
  DeferredAnswer(std::string_view command, std::unique_ptr<Resolver> resolver, asio::any_io_executor workers,
                 std::shared_ptr<void> open_call = nullptr);

  void finish(CommandReply reply) const;
  // Runs `step()` (returning a CommandReply) and finishes with its reply; an
  // escaping exception becomes the dispatcher's failure text, as for a
  // handler.
  template <class Step>
  void finish_with(Step&& step) const {
    try {
      finish(std::forward<Step>(step)());
    } catch (const std::exception& e) {
      fail(e.what());
    } catch (...) {
      fail(nullptr);
    }
  }
  // Keeps `resource` until the answer is sent (or, for a call no one will
  // hear, until its last step ends); false, and `resource` dropped, when the
  // call has been answered already.
  bool hold(std::shared_ptr<void> resource) const;
  // The command workers, where the next step of a body runs.
  const asio::any_io_executor& workers() const;
  bool answered() const;

 private:
  struct State;
  void fail(const char* what) const;
  std::shared_ptr<State> state_;
};

// What a handler is given: its injected states and its read arguments.
struct CommandCall {
  std::string_view name;
  std::shared_ptr<core::ApplicationState> application;
  std::shared_ptr<Lifecycle> lifecycle;
  std::shared_ptr<UpdateState> update_state;
  std::shared_ptr<DistributionCancelState> distribution_state;
  std::shared_ptr<ActivationInbox> inbox;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<CallingWindow> window;
  CommandArguments args;
  // For a body that answers later: it keeps a copy and returns
  // CommandReply::deferred().
  DeferredAnswer answer;
};

using CommandHandler = CommandReply (*)(CommandCall& call);

struct CommandSpec {
  std::string_view name;
  std::string_view module;
  RunMode run;
  std::vector<Injected> injected;  // declaration order
  std::vector<ArgSpec> args;       // declaration order
  CommandHandler handler;
};

// "Command {} not found", the name as sent; the shell's answer after
// `dispatch_command` returned false.
std::string command_not_found_text(std::string_view name);
// "invalid args `{}` for command `{}`: {}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {} missing required key {}".
std::string missing_key_text(std::string_view command, std::string_view key);

class Dispatcher {
 public:
  // `table` and `states` must outlive the dispatcher and every task it starts.
  Dispatcher(std::span<const CommandSpec> table, const SharedStates& states, asio::thread_pool& workers);

  // True when the name is a command (answered now or by its task); false when
  // it matches none, the request then being released unanswered.
  bool dispatch_command(CommandRequest request);

  const CommandSpec* find(std::string_view name) const;

  // Waits until every call dispatched so far has settled (its answer sent
  // and every step of its body ended, or dropped unrun), or until
  // `deadline`; true when none is left. The process's end uses it to let
  // running work finish before what that work uses goes.
  bool wait_for_calls(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct OpenCalls;
  void run(const CommandSpec& spec, CommandRequest& request, std::shared_ptr<void> open_call) const;
  std::shared_ptr<void> open_call() const;

  std::unordered_map<std::string_view, const CommandSpec*> by_name_;
  const SharedStates& states_;
  asio::thread_pool& workers_;
  std::shared_ptr<OpenCalls> open_calls_;
};

}  // namespace zoq::desktop
