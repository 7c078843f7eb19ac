/*
 * Carries a cancel request to the installation at work. The slot holds at most one CancelSignal,
 * whose copies share one cell, so setting the slot's copy reaches the installation's own copy,
 * whether it polls, waits or passes on a stop token. An installation registers before it works and
 * releases afterwards.
 */
#include "lifecycle/distribution_cancel_state.hpp"

#include <stdexcept>

#include "lifecycle/lifecycle.hpp"

namespace zoq::desktop {

void CancelSignal::set() const {
  {
    std::lock_guard lock(cell_->mutex);
    cell_->value = true;
  }
  // Done after the mutex is left: request_stop runs stop callbacks on this thread, and one that
  // called is_set would otherwise deadlock.
  cell_->stop.request_stop();
  cell_->changed.notify_all();
}

bool CancelSignal::is_set() const {
  std::lock_guard lock(cell_->mutex);
  return cell_->value;
}

bool CancelSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(cell_->mutex);
  return cell_->changed.wait_for(lock, timeout, [this] { return cell_->value; });
}

std::expected<void, Poisoned> DistributionCancelState::cancel() const {
  return slot_->lock([](std::optional<CancelSignal>& slot) {
    if (slot) slot->set();
  });
}

std::expected<void, std::string_view> DistributionCancelState::register_installation(const CancelSignal& signal) const {
  auto registered = slot_->lock([&](std::optional<CancelSignal>& slot) {
    // A signal that was already set still occupies the slot until release.
    if (slot) return false;
    slot = signal;
    return true;
  });
  if (!registered) return std::unexpected(kPoisonedLock);
  if (!*registered) return std::unexpected(kInstallationAlreadyActive);
  return {};
}

void DistributionCancelState::release() const {
  (void)slot_->lock([](std::optional<CancelSignal>& slot) { slot.reset(); });
}

void DistributionCancelState::poison_for_test() const {
  try {
    (void)slot_->lock([](std::optional<CancelSignal>&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace zoq::desktop
