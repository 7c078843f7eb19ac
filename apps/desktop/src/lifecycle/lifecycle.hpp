// Lifecycle: what is running and how the application may end.
//
// Changing commands open a named operation and hold its guard until their
// run ends; while any is open a quit is refused (with a notice the page
// shows); once a quit is granted, or while the exclusive update operation is
// open, nothing else can open. The record also carries the tray readiness and
// the two in-memory preferences.
//
// `Lifecycle` is a cheap handle to one shared cell behind one poisonable
// mutex; copies share it. Guards may be released on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zoq/base/poisonable.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kQuitBlockedNotice =
    "Quit blocked while Launcher operations are active. Wait for completion or cancel a cancellable download.";
inline constexpr std::string_view kExitingOrUpdating = "Launcher is exiting or applying an application update";
inline constexpr std::string_view kFinishBeforeUpdating = "Close or finish active Launcher operations before updating";
inline constexpr std::string_view kPoisonedLock = ::zoq::kPoisonedLockText;
inline constexpr std::string_view kTrayUnavailable = "The system tray is unavailable";
inline constexpr std::string_view kQuitBlocked = "Quit blocked while Launcher operations are active";

// Reached (on the releasing thread, the operation's label as the subject)
// each time an operation has closed.
inline constexpr std::string_view kOperationClosedPoint = "lifecycle.operation-closed";

// A refusal of the lifecycle: the command error {code "lifecycle", message}.
struct LifecycleRefusal {
  std::string_view message;
};

struct OperationCount {
  std::string label;
  std::uint64_t count;
};

struct LifecycleStatus {
  std::vector<OperationCount> active;
  bool tray_ready = false;
  bool close_to_tray = false;
  bool notifications = false;
  std::optional<std::string> notice;
};

// {"active":[{"label":..,"count":..}],"tray_ready":..,"close_to_tray":..,
//  "notifications":..,"notice":..}
nlohmann::ordered_json lifecycle_status_to_json(const LifecycleStatus& status);

struct LifecycleRecord {
  std::optional<std::string> notice;
  // Labels are the callers' static texts; std::less on string_view orders
  // byte by byte with a prefix first.
  using Operations = std::map<std::string_view, std::uint64_t>;
  Operations operations;
  bool tray_ready = false;
  bool close_to_tray = false;
  bool notifications = false;
  bool quitting = false;
  bool updating = false;
};

class Lifecycle;

// The guard of one open operation; move-only, released when it ends.
class LifecycleOperation {
 public:
  LifecycleOperation(LifecycleOperation&& other) noexcept;
  LifecycleOperation& operator=(LifecycleOperation&& other) noexcept;
  LifecycleOperation(const LifecycleOperation&) = delete;
  LifecycleOperation& operator=(const LifecycleOperation&) = delete;
  ~LifecycleOperation();

  std::string_view label() const { return label_; }
  bool exclusive() const { return exclusive_; }

 private:
  friend class Lifecycle;
  LifecycleOperation(std::shared_ptr<Poisonable<LifecycleRecord>> cell, std::string_view label, bool exclusive)
      : cell_(std::move(cell)), label_(label), exclusive_(exclusive) {}
  void release();

  std::shared_ptr<Poisonable<LifecycleRecord>> cell_;
  std::string_view label_;
  bool exclusive_;
};


class Lifecycle {
 public:
  Lifecycle();

  // `label` must be static text (it is kept by reference).
  std::expected<LifecycleOperation, LifecycleRefusal> open_operation(std::string_view label) const;
  std::expected<LifecycleOperation, LifecycleRefusal> open_update_operation(std::string_view label) const;
  // True when the caller may end the application now.
  bool request_quit() const;
  std::expected<LifecycleStatus, LifecycleRefusal> status_snapshot() const;

  // Preferences, tray readiness and the close-path read.
  std::expected<LifecycleStatus, LifecycleRefusal> set_preferences(bool close_to_tray, bool notifications) const;
  void mark_tray_ready() const;
  // tray_ready && close_to_tray; nullopt when the lock is broken.
  std::optional<bool> hide_wanted() const;
  // Whether notifications are on; false when the lock is broken.
  bool notifications_enabled() const;

  // Test seam: poisons the state as a failing holder would.
  void poison_for_test() const;

 private:
  std::shared_ptr<Poisonable<LifecycleRecord>> cell_;
};

}  // namespace zoq::desktop
