// ActivationInbox: the queue of outside requests waiting for the page.
//
// Fed by the start-up arguments, second launches and the tray; read by the
// page through `activation_next` and `activation_acknowledge`. At most 32
// requests, ids from 1 upward never reused, an equal destination never queued
// twice. Shared by reference count; one mutex (poisonable) guards the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "activation/activation_destination.hpp"
#include "zoq/base/poisonable.hpp"

namespace zoq::desktop {

inline constexpr std::size_t kInboxCapacity = 32;
inline constexpr std::size_t kMaxExaminedArguments = 64;

struct ActivationRequest {
  std::uint64_t id;
  ActivationDestination destination;
};

// The JSON of `activation_next`: null, or {"id":N,"destination":{...}}.
nlohmann::ordered_json activation_request_json(const std::optional<ActivationRequest>& request);

class ActivationInbox {
 public:
  ActivationInbox();

  // Process arguments with argument 0 already skipped by the caller; `base`
  // is the working directory (none when it cannot be read). Cannot fail:
  // whatever cannot be queued is dropped silently.
  void enqueue_startup_arguments(std::span<const std::string> arguments, std::optional<std::string> base);
  void enqueue_forwarded_arguments(std::span<const std::string> arguments, std::string base);
  void enqueue_uri_arguments(std::span<const std::string> links);

  // The head request, kept queued.
  std::expected<std::optional<ActivationRequest>, Poisoned> next() const;
  // Removes the head when its id matches; false otherwise.
  std::expected<bool, Poisoned> acknowledge(std::uint64_t id);

  // Test seam: runs a failing holder so the state is poisoned.
  void poison_for_test();

 private:
  struct State {
    std::deque<ActivationRequest> queue;
    std::uint64_t last_id = 0;
  };
  void enqueue(std::span<const std::string> arguments, const std::optional<std::string>& base);

  std::shared_ptr<Poisonable<State>> state_;
};

// What the running instance does with a second launch's command line
// (argument 0 included) and working directory: relative paths join `cwd`, and
// are dropped when the launching process's directory could not be read.
void enqueue_second_launch(ActivationInbox& inbox, std::vector<std::string> arguments, std::optional<std::string> cwd);

}  // namespace zoq::desktop
