/*
 * Queues parsed destinations until the page has taken them, one at a time. The public enqueue
 * methods all end in enqueue, which parses without the lock and then appends under it. next shows
 * the head and acknowledge removes it, so a request stays queued until its id is confirmed. Adding
 * to a poisoned queue fails silently, while next and acknowledge pass the Poisoned error on.
 */
#include "activation/activation_inbox.hpp"

#include <limits>
#include <stdexcept>

#include "zoq/base/log.hpp"
#include "zoq/base/path_text.hpp"

namespace zoq::desktop {

nlohmann::ordered_json activation_request_json(const std::optional<ActivationRequest>& request) {
  if (!request) return nullptr;
  nlohmann::ordered_json j;
  j["id"] = request->id;
  j["destination"] = activation_destination_json(request->destination);
  return j;
}

ActivationInbox::ActivationInbox() : state_(std::make_shared<Poisonable<State>>()) {}

void ActivationInbox::enqueue_startup_arguments(std::span<const std::string> arguments,
                                                std::optional<std::string> base) {
  enqueue(arguments, base);
}

void ActivationInbox::enqueue_forwarded_arguments(std::span<const std::string> arguments, std::string base) {
  enqueue(arguments, std::optional<std::string>(std::move(base)));
}

void ActivationInbox::enqueue_uri_arguments(std::span<const std::string> links) { enqueue(links, std::nullopt); }

void ActivationInbox::enqueue(std::span<const std::string> arguments, const std::optional<std::string>& base) {
  // Parsing builds paths, so it runs before the lock is taken.
  std::vector<ActivationDestination> batch;
  // True only for the argument right after --project, as for the path in "--project /work/game". A
  // second --project in a row is parsed as the value, refused for its leading hyphen, and the flag
  // is cleared.
  bool project_pending = false;
  const std::size_t examined = std::min(arguments.size(), kMaxExaminedArguments);
  for (std::size_t i = 0; i < examined && batch.size() < kInboxCapacity; ++i) {
    const std::string& argument = arguments[i];
    if (!is_valid_utf8(argument)) {
      project_pending = false;
      continue;
    }
    if (!project_pending && argument == "--project") {
      project_pending = true;
      continue;
    }
    std::optional<std::string_view> base_view;
    if (base) base_view = *base;
    if (auto destination = parse_activation_argument(argument, base_view, project_pending)) {
      batch.push_back(std::move(*destination));
    }
    project_pending = false;
  }
  if (batch.empty()) return;

  (void)state_->lock([&](State& state) {
    for (ActivationDestination& destination : batch) {
      // A full queue drops the rest of the batch; what was appended before stays.
      if (state.queue.size() >= kInboxCapacity) return;
      bool duplicate = false;
      // Earlier entries of this batch are already in the queue, so repeats within one command line
      // are found too. Once acknowledged, a destination can be queued again.
      for (const ActivationRequest& queued : state.queue) duplicate = duplicate || queued.destination == destination;
      if (duplicate) continue;
      // Stops before the counter would wrap to 0 and hand out used ids.
      if (state.last_id == std::numeric_limits<std::uint64_t>::max()) return;
      state.queue.push_back({++state.last_id, std::move(destination)});
    }
  });
}

std::expected<std::optional<ActivationRequest>, Poisoned> ActivationInbox::next() const {
  return state_->lock([](State& state) -> std::optional<ActivationRequest> {
    if (state.queue.empty()) return std::nullopt;
    return state.queue.front();
  });
}

std::expected<bool, Poisoned> ActivationInbox::acknowledge(std::uint64_t id) {
  return state_->lock([id](State& state) {
    // A late or repeated acknowledgement carries an old id and must not remove the request that
    // has since become the head.
    if (state.queue.empty() || state.queue.front().id != id) return false;
    state.queue.pop_front();
    return true;
  });
}

void ActivationInbox::poison_for_test() {
  try {
    (void)state_->lock([](State&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

void enqueue_second_launch(ActivationInbox& inbox, std::vector<std::string> arguments, std::optional<std::string> cwd) {
  constexpr std::string_view kTarget = "zoq_launcher";
  // Erasing from an empty list would be undefined behaviour, hence the test.
  if (!arguments.empty()) arguments.erase(arguments.begin());
  // Only the fact: a command line from outside (paths, links) is never
  // written to the log, not even in part.
  ZOQ_LOG(log::Level::Debug, kTarget, "second launch forwarded");
  if (cwd) {
    inbox.enqueue_forwarded_arguments(arguments, std::move(*cwd));
  } else {
    inbox.enqueue_startup_arguments(arguments, std::nullopt);
  }
}

}  // namespace zoq::desktop
