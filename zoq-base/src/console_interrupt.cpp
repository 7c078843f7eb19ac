/*
 * Keeps callbacks in a table keyed by id and runs them when an interrupt is published.
 * Subscribing, unsubscribing and publishing all take the one mutex of the process-wide notifier. A
 * final interrupt leaves a flag set for good, so that later subscribers are called as they
 * subscribe.
 */
#include "zoq/base/console_interrupt.hpp"

#include <mutex>
#include <utility>

#include "process_services.hpp"

namespace zoq {

namespace {

using Notifier = detail::ConsoleInterruptNotifier;

Notifier& notifier() { return detail::process_services().notifier; }

void unsubscribe(std::uint64_t id) {
  // Moving from a subscription leaves id 0 behind, so its destructor has nothing to erase.
  if (id == 0) return;
  Notifier& n = notifier();
  std::lock_guard lock(n.mutex);
  n.subscribers.erase(id);
}

}  // namespace

ConsoleInterruptSubscription::~ConsoleInterruptSubscription() { unsubscribe(id_); }

ConsoleInterruptSubscription& ConsoleInterruptSubscription::operator=(ConsoleInterruptSubscription&& other) noexcept {
  if (this != &other) {
    unsubscribe(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

ConsoleInterruptSubscription subscribe_console_interrupt(std::function<void()> on_interrupt) {
  Notifier& n = notifier();
  std::lock_guard lock(n.mutex);
  const std::uint64_t id = n.next_id++;
  // The flag is checked and the callback added under one lock, so a final interrupt cannot fall
  // unnoticed between the two.
  if (n.final && on_interrupt) on_interrupt();
  n.subscribers.emplace(id, std::move(on_interrupt));
  return ConsoleInterruptSubscription(id);
}

namespace {

void publish(bool final) {
  Notifier& n = notifier();
  // Called under the lock, so no callback outlives its subscription.
  std::lock_guard lock(n.mutex);
  n.final = n.final || final;
  for (auto& [id, callback] : n.subscribers) {
    if (callback) callback();
  }
}

}  // namespace

void publish_console_interrupt() { publish(false); }

void publish_final_console_interrupt() { publish(true); }

}  // namespace zoq
