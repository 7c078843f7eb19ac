// What a command request carries and what the dispatcher injects.
//
// - Resolver: the one-shot answer path of one request, given by the transport
//   (the WebKit bridge, or a test). The dispatcher calls it exactly once.
// - ProgressSender / ChannelOpener: a `progress` argument is a channel the page
//   made for this call; the transport opens a sender for its id. Frames are
//   numbered when sent; releasing the sender ends the channel.
// - SharedStates: the registered shared states. Start-up registers UpdateState,
//   Lifecycle and ActivationInbox, the setup step ApplicationState and
//   DistributionCancelState; each owner module defines its type, this file
//   only names them. A command whose state is not yet registered is answered
//   with the shell's plain text and does not run.
//
// Threading: SharedStates is safe from any thread; a Resolver and a
// ProgressSender are used by one thread at a time (the command's).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zoq::core {
struct ApplicationState;
}

namespace zoq::desktop {

class Lifecycle;
class ActivationInbox;
class UpdateState;
class DistributionCancelState;
class AppHandle;      // window, tray, notifications, exit request (the shell)
class CallingWindow;  // the window whose page sent the request

// Injected parameters, by the names of the command table.
enum class Injected { application, lifecycle, update_state, distribution_state, inbox, app, window };
std::string_view injected_name(Injected injected);

class Resolver {
 public:
  virtual ~Resolver() = default;
  // `json` is JSON text: the result (ok) or the failure ({code,message} or a
  // plain JSON string for the shell's own failures).
  virtual void answer(bool ok, std::string json) = 0;
};

class ProgressSender {
 public:
  virtual ~ProgressSender() = default;
  // Queues one frame (JSON text). False once the page side is gone; callers
  // ignore that, progress never changes a command's result.
  virtual bool send(std::string json) = 0;
  bool send(const nlohmann::ordered_json& frame) { return send(frame.dump()); }
};

class ChannelOpener {
 public:
  virtual ~ChannelOpener() = default;
  virtual std::unique_ptr<ProgressSender> open(std::uint64_t channel_id) = 0;
};

class SharedStates {
 public:
  void set_application(std::shared_ptr<core::ApplicationState> s) { put(application_, std::move(s)); }
  void set_lifecycle(std::shared_ptr<Lifecycle> s) { put(lifecycle_, std::move(s)); }
  void set_update_state(std::shared_ptr<UpdateState> s) { put(update_, std::move(s)); }
  void set_distribution_state(std::shared_ptr<DistributionCancelState> s) { put(distribution_, std::move(s)); }
  void set_inbox(std::shared_ptr<ActivationInbox> s) { put(inbox_, std::move(s)); }
  void set_app(std::shared_ptr<AppHandle> s) { put(app_, std::move(s)); }

  std::shared_ptr<core::ApplicationState> application() const { return get(application_); }
  std::shared_ptr<Lifecycle> lifecycle() const { return get(lifecycle_); }
  std::shared_ptr<UpdateState> update_state() const { return get(update_); }
  std::shared_ptr<DistributionCancelState> distribution_state() const { return get(distribution_); }
  std::shared_ptr<ActivationInbox> inbox() const { return get(inbox_); }
  std::shared_ptr<AppHandle> app() const { return get(app_); }

  bool has(Injected injected) const;

 private:
  template <class T>
  void put(std::shared_ptr<T>& slot, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    slot = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get(const std::shared_ptr<T>& slot) const {
    std::lock_guard lock(mutex_);
    return slot;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<core::ApplicationState> application_;
  std::shared_ptr<Lifecycle> lifecycle_;
  std::shared_ptr<UpdateState> update_;
  std::shared_ptr<DistributionCancelState> distribution_;
  std::shared_ptr<ActivationInbox> inbox_;
  std::shared_ptr<AppHandle> app_;
};

// One request as the transport hands it over; owned by the dispatcher from
// then on.
struct CommandRequest {
  std::string command;
  nlohmann::json payload;  // the argument object as sent
  std::shared_ptr<CallingWindow> window;
  std::unique_ptr<Resolver> resolver;
  std::shared_ptr<ChannelOpener> channels;
};

}  // namespace zoq::desktop
