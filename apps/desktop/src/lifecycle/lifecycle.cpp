/*
 * Keeps one locked record of open operations, and decides from it whether an operation may open
 * and whether the application may quit. Opening counts a label and returns a guard; releasing the
 * guard lowers the count, and an empty map means idle. Checks and the changes that depend on them
 * share one lock, so a quit and a new operation cannot both be granted. When the lock is broken,
 * opening and quitting are refused.
 */
#include "lifecycle/lifecycle.hpp"

#include <stdexcept>

#include "zoq/base/test_point.hpp"

namespace zoq::desktop {

nlohmann::ordered_json lifecycle_status_to_json(const LifecycleStatus& status) {
  nlohmann::ordered_json j;
  j["active"] = nlohmann::ordered_json::array();
  for (const OperationCount& entry : status.active) {
    nlohmann::ordered_json item;
    item["label"] = entry.label;
    item["count"] = entry.count;
    j["active"].push_back(std::move(item));
  }
  j["tray_ready"] = status.tray_ready;
  j["close_to_tray"] = status.close_to_tray;
  j["notifications"] = status.notifications;
  j["notice"] = status.notice ? nlohmann::ordered_json(*status.notice) : nlohmann::ordered_json(nullptr);
  return j;
}

// Moving the pointer leaves `other` without a cell, so its destructor releases nothing and the
// operation is counted down once.
LifecycleOperation::LifecycleOperation(LifecycleOperation&& other) noexcept
    : cell_(std::move(other.cell_)), label_(other.label_), exclusive_(other.exclusive_) {}

LifecycleOperation& LifecycleOperation::operator=(LifecycleOperation&& other) noexcept {
  if (this != &other) {
    // The operation held so far must be closed first; its count would otherwise stay and block
    // every quit.
    release();
    cell_ = std::move(other.cell_);
    label_ = other.label_;
    exclusive_ = other.exclusive_;
  }
  return *this;
}

LifecycleOperation::~LifecycleOperation() { release(); }

void LifecycleOperation::release() {
  // No cell means the guard was moved from or has already been released.
  if (!cell_) return;
  // A broken lock changes nothing: the counts stay, and nobody can read them.
  (void)cell_->lock([this](LifecycleRecord& record) {
    if (exclusive_) record.updating = false;
    if (auto it = record.operations.find(label_); it != record.operations.end()) {
      // Two guards with one label give a count of 2: the first release leaves 1, the second
      // reaches 0 and erases the entry. A leftover zero entry would make the map look busy.
      if (--it->second == 0) record.operations.erase(it);
    }
    // The notice says that operations are active, so it goes when the last one closes.
    if (record.operations.empty()) record.notice.reset();
  });
  cell_.reset();
  // Reached outside the lock, so whatever runs at this point may call the lifecycle again.
  reach_test_point(kOperationClosedPoint, label_);
}

Lifecycle::Lifecycle() : cell_(std::make_shared<Poisonable<LifecycleRecord>>()) {}

namespace {

// A map node for `label`, made before the lock is taken: nothing that can
// fail runs under the lock, which a failure would break for good (and with it
// every later quit).
LifecycleRecord::Operations::node_type operation_node(std::string_view label) {
  LifecycleRecord::Operations spare;
  spare.emplace(label, 0);
  return spare.extract(spare.begin());
}

void count_operation(LifecycleRecord& record, LifecycleRecord::Operations::node_type& node) {
  auto it = record.operations.find(node.key());
  // For a new label the node moves into the map with 0 and becomes 1 below. For a known label the
  // node stays with the caller, which frees it after the lock, and the count goes from 1 to 2,
  // say.
  if (it == record.operations.end()) it = record.operations.insert(std::move(node)).position;
  ++it->second;
}

}  // namespace

std::expected<LifecycleOperation, LifecycleRefusal> Lifecycle::open_operation(std::string_view label) const {
  auto node = operation_node(label);
  // Two layers of result: the outer one fails when the lock is broken, the inner optional holds a
  // refusal or is empty when the operation was counted.
  auto opened = cell_->lock([&node](LifecycleRecord& record) -> std::optional<LifecycleRefusal> {
    if (record.quitting || record.updating) return LifecycleRefusal{kExitingOrUpdating};
    count_operation(record, node);
    record.notice.reset();
    return std::nullopt;
  });
  if (!opened) return std::unexpected(LifecycleRefusal{kPoisonedLock});
  if (*opened) return std::unexpected(**opened);
  return LifecycleOperation(cell_, label, false);
}

std::expected<LifecycleOperation, LifecycleRefusal> Lifecycle::open_update_operation(std::string_view label) const {
  auto node = operation_node(label);
  auto opened = cell_->lock([&node](LifecycleRecord& record) -> std::optional<LifecycleRefusal> {
    if (record.quitting || record.updating || !record.operations.empty()) {
      return LifecycleRefusal{kFinishBeforeUpdating};
    }
    record.updating = true;
    // The update is counted like any other operation, so a quit is refused while it is open;
    // release clears both the count and the flag.
    count_operation(record, node);
    record.notice.reset();
    return std::nullopt;
  });
  if (!opened) return std::unexpected(LifecycleRefusal{kPoisonedLock});
  if (*opened) return std::unexpected(**opened);
  return LifecycleOperation(cell_, label, true);
}

bool Lifecycle::request_quit() const {
  // Built before the lock because allocating the text can fail; under the lock it is only moved.
  std::string notice(kQuitBlockedNotice);
  auto granted = cell_->lock([&notice](LifecycleRecord& record) {
    if (record.operations.empty()) {
      // Set under the same lock as the check, so no operation can open in between. Nothing here
      // clears it, and asking again is granted again.
      record.quitting = true;
      return true;
    }
    record.notice = std::move(notice);
    return false;
  });
  return granted.value_or(false);
}

std::expected<LifecycleStatus, LifecycleRefusal> Lifecycle::status_snapshot() const {
  auto status = cell_->lock([](LifecycleRecord& record) {
    LifecycleStatus s;
    s.active.reserve(record.operations.size());
    for (const auto& [label, count] : record.operations) s.active.push_back({std::string(label), count});
    s.tray_ready = record.tray_ready;
    s.close_to_tray = record.close_to_tray;
    s.notifications = record.notifications;
    s.notice = record.notice;
    return s;
  });
  if (!status) return std::unexpected(LifecycleRefusal{kPoisonedLock});
  return std::move(*status);
}

std::expected<LifecycleStatus, LifecycleRefusal> Lifecycle::set_preferences(bool close_to_tray,
                                                                            bool notifications) const {
  auto stored = cell_->lock([&](LifecycleRecord& record) {
    // A refusal leaves both preferences as they were, `notifications` included.
    if (close_to_tray && !record.tray_ready) return false;
    record.close_to_tray = close_to_tray;
    record.notifications = notifications;
    return true;
  });
  if (!stored) return std::unexpected(LifecycleRefusal{kPoisonedLock});
  if (!*stored) return std::unexpected(LifecycleRefusal{kTrayUnavailable});
  // Takes the lock a second time, so the returned status may already include a change from another
  // thread.
  return status_snapshot();
}

void Lifecycle::mark_tray_ready() const {
  (void)cell_->lock([](LifecycleRecord& record) { record.tray_ready = true; });
}

std::optional<bool> Lifecycle::hide_wanted() const {
  auto wanted = cell_->lock([](LifecycleRecord& record) { return record.tray_ready && record.close_to_tray; });
  if (!wanted) return std::nullopt;
  return *wanted;
}

bool Lifecycle::notifications_enabled() const {
  return cell_->lock([](LifecycleRecord& record) { return record.notifications; }).value_or(false);
}

void Lifecycle::poison_for_test() const {
  try {
    (void)cell_->lock([](LifecycleRecord&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
}

}  // namespace zoq::desktop
