/*
 * Carries a request from its name to its single answer. dispatch_command looks up the spec, counts
 * the call as open and runs it in place or on the pool; run then moves the resolver into a
 * DeferredAnswer, reads the parameters and calls the handler. The reply is sent at once or, if
 * deferred, by whichever later step finishes a copy of that answer. The copies share one
 * mutex-guarded State, which also holds the open-call token, so wait_for_calls sees a call as open
 * until its last copy is gone.
 */
#include "commands/dispatcher.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <asio/post.hpp>
#include <fmt/format.h>

namespace zoq::desktop {

// The name serves as the key in the refusal text. The update and distribution states both read as
// "state", so that text does not tell them apart.
std::string_view injected_name(Injected injected) {
  switch (injected) {
    case Injected::application: return "application";
    case Injected::lifecycle: return "lifecycle";
    case Injected::update_state: return "state";
    case Injected::distribution_state: return "state";
    case Injected::inbox: return "inbox";
    case Injected::app: return "app";
    case Injected::window: return "window";
  }
  return "state";
}

bool SharedStates::has(Injected injected) const {
  std::lock_guard lock(mutex_);
  switch (injected) {
    case Injected::application: return application_ != nullptr;
    case Injected::lifecycle: return lifecycle_ != nullptr;
    case Injected::update_state: return update_ != nullptr;
    case Injected::distribution_state: return distribution_ != nullptr;
    case Injected::inbox: return inbox_ != nullptr;
    case Injected::app: return app_ != nullptr;
    // The window travels with the request and is not registered here, so it counts as present.
    case Injected::window: return true;
  }
  return false;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// Shared by all copies of one answer. Members are destroyed in reverse order of declaration, so
// open_call, declared before resolver and held, outlives both: the call stops counting as open
// only after its resources and resolver are gone.
struct DeferredAnswer::State {
  std::string command;
  asio::any_io_executor workers;
  std::shared_ptr<void> open_call;  // destroyed last, after the unanswered answer
  std::mutex mutex;
  std::unique_ptr<Resolver> resolver;
  // Kept apart from resolver because a call may start without one; such a call is still unfinished
  // and can hold resources.
  bool finished = false;
  std::vector<std::shared_ptr<void>> held;

  // Claims the answer under the lock, then does the rest outside it. Releasing resources and
  // calling the resolver run other code, which would deadlock if it came back to this answer while
  // the mutex was held.
  void send(CommandReply reply) {
    if (reply.is_deferred()) return;  // a step handed the answer on to the next one
    std::unique_ptr<Resolver> taken;
    std::vector<std::shared_ptr<void>> released;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      taken = std::move(resolver);
      released = std::move(held);
    }
    // With no resolver there is nobody to tell, but released still frees the held resources on
    // return.
    if (!taken) return;
    released.clear();  // the operation and locks end before the page hears the answer
    const auto [ok, json] = reply.answer();
    taken->answer(ok, json);
  }

  // Runs when the last copy goes, so no other thread can still be finishing. A resolver still
  // present means nothing was sent; after a normal answer it has been moved out, and no second one
  // follows.
  ~State() {
    if (resolver) send(ShellFailure{std::string(kUnansweredCallText)});
  }
};

DeferredAnswer::DeferredAnswer(std::string_view command, std::unique_ptr<Resolver> resolver,
                               asio::any_io_executor workers, std::shared_ptr<void> open_call)
    : state_(std::make_shared<State>()) {
  state_->command = std::string(command);
  state_->workers = std::move(workers);
  state_->open_call = std::move(open_call);
  state_->resolver = std::move(resolver);
}

void DeferredAnswer::finish(CommandReply reply) const {
  if (state_) state_->send(std::move(reply));
}

// A null what stands for an exception not derived from std::exception. If the exception escaped
// from sending the answer itself, the call is already marked finished and this reply is ignored.
void DeferredAnswer::fail(const char* what) const {
  if (!state_) return;
  finish(ShellFailure{what != nullptr ? fmt::format("command {} failed: {}", state_->command, what)
                                      : fmt::format("command {} failed", state_->command)});
}

// On false the resource is released as the call returns, after the lock is gone, so a step must
// not go on as if it still held it.
bool DeferredAnswer::hold(std::shared_ptr<void> resource) const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (state_->finished) return false;
  state_->held.push_back(std::move(resource));
  return true;
}

// Needs an answer made by the dispatcher; a default-constructed one has no state to read.
const asio::any_io_executor& DeferredAnswer::workers() const { return state_->workers; }

bool DeferredAnswer::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  // Tests the resolver and not finished, so a call that began without one reports answered from
  // the start, although hold still accepts resources for it.
  return state_->resolver == nullptr;
}

// Shared with every open-call token, so a token that outlives the dispatcher still has a valid
// count to lower.
struct Dispatcher::OpenCalls {
  std::mutex mutex;
  std::condition_variable settled;
  std::size_t count = 0;
};

Dispatcher::Dispatcher(std::span<const CommandSpec> table, const SharedStates& states, asio::thread_pool& workers)
    : states_(states), workers_(workers), open_calls_(std::make_shared<OpenCalls>()) {
  // The map keeps views and pointers into the table, so the specs must not move. If a name occurs
  // twice, emplace keeps the first entry.
  for (const CommandSpec& spec : table) by_name_.emplace(spec.name, &spec);
}

// Returns a token whose lifetime is the open call: creating it raises the count and dropping the
// last reference lowers it, whether the call was answered or its task was destroyed unrun.
std::shared_ptr<void> Dispatcher::open_call() const {
  struct Open {
    explicit Open(std::shared_ptr<OpenCalls> open) : calls(std::move(open)) {
      const std::lock_guard lock(calls->mutex);
      ++calls->count;
    }
    ~Open() {
      const std::lock_guard lock(calls->mutex);
      if (--calls->count == 0) calls->settled.notify_all();
    }
    Open(const Open&) = delete;
    Open& operator=(const Open&) = delete;
    std::shared_ptr<OpenCalls> calls;
  };
  return std::make_shared<Open>(open_calls_);
}

bool Dispatcher::wait_for_calls(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(open_calls_->mutex);
  // The predicate is tested before waiting, so with nothing open this returns true even past the
  // deadline. Called from a step of an open call, it would wait for itself until the deadline.
  return open_calls_->settled.wait_until(lock, deadline, [this] { return open_calls_->count == 0; });
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

bool Dispatcher::dispatch_command(CommandRequest request) {
  const CommandSpec* spec = find(request.command);
  if (spec == nullptr) return false;
  // Counted on the calling thread before the task is posted, so a wait that starts right
  // afterwards already includes a call still in the queue.
  std::shared_ptr<void> call = open_call();
  if (spec->run == RunMode::sync) {
    run(*spec, request, std::move(call));
    return true;
  }
  // The lambda owns the request and is mutable because run moves the resolver out of it.
  asio::post(workers_, [this, spec, request = std::move(request), call = std::move(call)]() mutable {
    run(*spec, request, std::move(call));
  });
  return true;
}

namespace {

// Reads injected states, then payload arguments, in declaration order.
// Returns the refusal of the first parameter that fails: the shell's failure
// text, or the command error of a value no command may act on.
std::optional<CommandReply> read_parameters(const CommandSpec& spec, const SharedStates& states,
                                            CommandRequest& request, CommandCall& call) {
  // States come before arguments, so a command with both a missing state and a bad argument is
  // refused for the state.
  for (Injected injected : spec.injected) {
    if (!states.has(injected))
      return ShellFailure{invalid_args_text(injected_name(injected), spec.name,
                                            fmt::format("state `{}` is not registered yet", injected_name(injected)))};
    switch (injected) {
      case Injected::application: call.application = states.application(); break;
      case Injected::lifecycle: call.lifecycle = states.lifecycle(); break;
      case Injected::update_state: call.update_state = states.update_state(); break;
      case Injected::distribution_state: call.distribution_state = states.distribution_state(); break;
      case Injected::inbox: call.inbox = states.inbox(); break;
      case Injected::app: call.app = states.app(); break;
      case Injected::window: call.window = request.window; break;
    }
  }
  if (spec.args.empty()) return std::nullopt;  // no argument is read, whatever the payload holds

  const nlohmann::json& payload = request.payload;
  // No single argument is at fault here, so the refusal names the first one declared, even if it
  // is optional.
  if (!payload.is_object())
    return ShellFailure{invalid_args_text(
        spec.args.front().key, spec.name,
        fmt::format("invalid type: {}, expected a map of arguments", describe_json_value(payload)))};
  for (const ArgSpec& arg : spec.args) {
    const auto member = payload.find(arg.key);
    const bool absent = member == payload.end();
    // A missing key and an explicit null mean the same for an optional argument. For a required
    // one, null goes on to read_argument as a value.
    if (arg.optional && (absent || member->is_null())) {
      call.args.add(arg.key, std::monostate{});
      continue;
    }
    if (absent) return ShellFailure{invalid_args_text(arg.key, spec.name, missing_key_text(spec.name, arg.key))};
    auto value = read_argument(arg, *member, request.channels.get());
    if (!value) {
      // A CommandError is answered as it stands; a plain string is only the reason and gets
      // wrapped in the invalid-args text.
      if (auto* refused = std::get_if<CommandError>(&value.error())) return CommandReply(std::move(*refused));
      return ShellFailure{invalid_args_text(arg.key, spec.name, std::get<std::string>(value.error()))};
    }
    call.args.add(arg.key, std::move(*value));
  }
  return std::nullopt;
}

}  // namespace

void Dispatcher::run(const CommandSpec& spec, CommandRequest& request, std::shared_ptr<void> open_call) const {
  // A request without a resolver (a test's, or one the transport gave up
  // on) still runs; its answer goes nowhere.
  const DeferredAnswer answer(spec.name, std::move(request.resolver), workers_.get_executor(), std::move(open_call));
  std::optional<CommandReply> reply;
  {
    CommandCall call;
    call.name = spec.name;
    // A body that defers must keep its own copy. Otherwise the last one goes when run returns, and
    // the call is answered with kUnansweredCallText.
    call.answer = answer;
    try {
      if (auto failure = read_parameters(spec, states_, request, call)) {
        reply.emplace(std::move(*failure));
      } else {
        reply.emplace(spec.handler(call));
      }
    } catch (const std::exception& e) {
      // A body that throws is a fault; the page's call is still answered once.
      reply.emplace(ShellFailure{fmt::format("command {} failed: {}", spec.name, e.what())});
    } catch (...) {
      reply.emplace(ShellFailure{fmt::format("command {} failed", spec.name)});
    }
    // The call (and any progress sender it still holds) ends here, so the
    // channel's end marker is queued before the answer.
  }
  // If a body sent its answer through a copy and then threw, this second finish is ignored.
  if (!reply->is_deferred()) answer.finish(std::move(*reply));
}

}  // namespace zoq::desktop
