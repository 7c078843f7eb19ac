// A channel opener that records the progress frames sent to it, in order.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch_harness.hpp"

namespace zoq::desktop::testing {

// Progress frames of the calls it opened channels for, in the order sent,
// and how many of those channels have ended. Made shared: each channel keeps
// it alive, however long the call holds the channel.
class RecordedChannels final : public ChannelOpener, public std::enable_shared_from_this<RecordedChannels> {
 public:
  std::unique_ptr<ProgressSender> open(std::uint64_t) override { return std::make_unique<Sender>(shared_from_this()); }
  std::vector<nlohmann::json> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::size_t ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // Waits (bounded) for a frame that satisfies `condition`.
  bool wait_until(const std::function<bool(const nlohmann::json&)>& condition) {
    for (int i = 0; i < 3000; ++i) {
      for (const nlohmann::json& frame : frames())
        if (condition(frame)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  struct Sender final : ProgressSender {
    explicit Sender(std::shared_ptr<RecordedChannels> owner) : owner(std::move(owner)) {}
    ~Sender() override {
      std::lock_guard lock(owner->mutex_);
      ++owner->ended_;
    }
    bool send(std::string text) override {
      std::lock_guard lock(owner->mutex_);
      owner->frames_.push_back(nlohmann::json::parse(text));
      return true;
    }
    std::shared_ptr<RecordedChannels> owner;
  };
  std::mutex mutex_;
  std::vector<nlohmann::json> frames_;
  std::size_t ended_ = 0;
};

}  // namespace zoq::desktop::testing
