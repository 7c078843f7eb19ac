// DistributionCancelState: the slot through which `distribution_cancel`
// reaches the one engine installation that is running.
//
// An installation creates a CancelSignal (false), registers its setting side
// here, watches it while it works, and releases the slot when it ends. A
// cancel that finds the slot empty is lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "zoq/base/poisonable.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kInstallationAlreadyActive = "An installation is already active";

// One shared boolean with a setting and a watching side.
class CancelSignal {
 public:
  CancelSignal() : cell_(std::make_shared<Cell>()) {}
  void set() const;
  bool is_set() const;
  // Waits up to `timeout` for the signal; true when it is set.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Stops when the signal is set, for work that takes a stop token; valid
  // while this signal (or a copy) lives.
  std::stop_token token() const { return cell_->stop.get_token(); }

 private:
  struct Cell {
    std::mutex mutex;
    std::condition_variable changed;
    bool value = false;
    std::stop_source stop;
  };
  std::shared_ptr<Cell> cell_;
};

class DistributionCancelState {
 public:
  DistributionCancelState() : slot_(std::make_shared<Poisonable<std::optional<CancelSignal>>>()) {}

  // Sets the signal of the running installation, if any.
  std::expected<void, Poisoned> cancel() const;
  // Registers a new installation; fails with kInstallationAlreadyActive when
  // one is registered (or Poisoned).
  std::expected<void, std::string_view> register_installation(const CancelSignal& signal) const;
  // Empties the slot (a broken lock leaves it unchanged).
  void release() const;

  void poison_for_test() const;

 private:
  std::shared_ptr<Poisonable<std::optional<CancelSignal>>> slot_;
};

}  // namespace zoq::desktop
