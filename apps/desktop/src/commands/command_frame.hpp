// The frame every engine, project and settings command body runs in, after
// the dispatcher has read its injected states and arguments in declaration
// order: a changing command opens its lifecycle operation first (a refusal is
// the answer, unlogged, before any work), runs its body, and closes the
// operation when the body returns, on every path, before the answer is
// written and sent. Module errors reach the page through CommandError's
// general conversion (one "desktop command failed" warning each).
//
// Threading: runs on the command worker that runs the call.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "lifecycle/lifecycle.hpp"
#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/task_failure.hpp"

namespace zoq::desktop {

// Runs `body()` (returning a CommandReply) inside the lifecycle operation
// `label` (static text, one of the command table's labels).
template <class Body>
CommandReply with_operation(CommandCall& call, std::string_view label, Body&& body) {
  auto operation = call.lifecycle->open_operation(label);
  if (!operation) return CommandError(operation.error());
  CommandReply reply = std::forward<Body>(body)();
  { auto closing = std::move(*operation); }
  return reply;
}

// The same frame for a body that may answer later (it returns
// CommandReply::deferred()): the operation stays open until the answer is
// given, and closes before it is sent.
template <class Body>
CommandReply with_deferred_operation(CommandCall& call, std::string_view label, Body&& body) {
  auto operation = call.lifecycle->open_operation(label);
  if (!operation) return CommandError(operation.error());
  call.answer.hold(std::make_shared<LifecycleOperation>(std::move(*operation)));
  return std::forward<Body>(body)();
}

// The continuation of a step that ends on another thread (the blocking
// pool, a database worker): it hands its outcome to `then(outcome)`
// (returning a CommandReply) on the command workers, whose reply answers the
// call unless it is deferred again.
template <class Then>
auto answer_on_workers(const DeferredAnswer& answer, Then&& then) {
  return [answer, then = std::forward<Then>(then)](auto outcome) mutable {
    asio::post(answer.workers(), [answer, then = std::move(then), outcome = std::move(outcome)]() mutable {
      answer.finish_with([&] { return then(std::move(outcome)); });
    });
  };
}

// Runs `work` on the blocking pool, then `then(outcome)` (the work's result
// or the pool's TaskFailure; returning a CommandReply) on the command
// workers, whose reply answers the call unless it is deferred again. Nothing
// waits in between, so a slow file system or network holds no command
// worker; a step that is dropped unrun answers as kUnansweredCallText.
template <class Work, class Then>
void then_after_blocking(const DeferredAnswer& answer, Work&& work, Then&& then) {
  run_blocking_then(std::forward<Work>(work), answer_on_workers(answer, std::forward<Then>(then)));
}

// A blocking task's result as one module error: the pool's own failure (an
// escaping exception, a task never run) becomes the error's task variant.
template <class T, class E>
std::expected<T, E> joined(std::expected<std::expected<T, E>, TaskFailure> ran) {
  // GCC 12 false positive: the failure is moved only when it is the member held, and is always set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  if (!ran) return std::unexpected(E(std::move(ran).error()));
#pragma GCC diagnostic pop
  return std::move(*ran);
}

// A JSON array of records, each written by its own writer, in the given order.
template <class T>
nlohmann::ordered_json json_array(const std::vector<T>& items) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const T& item : items) array.push_back(nlohmann::ordered_json(item));
  return array;
}

}  // namespace zoq::desktop
