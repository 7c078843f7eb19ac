// Stand-ins for the shared states whose modules come later (self-update
// state, lifecycle, activation inbox, distribution cancellation) and for the
// application state until the database layer provides it. Each is registered
// in its place of the start-up order so the shell's sequence is final; the
// real types replace these definitions when their modules land.
// ApplicationState itself is zoq::core::ApplicationState.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


namespace zoq::desktop {

namespace updater {
struct UpdateState {};
}  // namespace updater

namespace lifecycle {
struct Lifecycle {};
struct DistributionCancelState {};
}  // namespace lifecycle

namespace platform {
// Keeps each launch's raw arguments until the activation parser exists.
class ActivationInbox {
 public:
  struct Batch {
    std::vector<std::string> arguments;  // argv[0] already skipped
    std::optional<std::string> cwd;
  };
  void enqueue(std::vector<std::string> arguments, std::optional<std::string> cwd) {
    std::lock_guard lock(mutex_);
    batches_.push_back(Batch{std::move(arguments), std::move(cwd)});
  }
  std::vector<Batch> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Batch> batches_;
};
}  // namespace platform

}  // namespace zoq::desktop
