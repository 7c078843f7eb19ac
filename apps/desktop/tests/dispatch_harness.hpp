// In-process harness: sends requests to a Dispatcher and records the answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/dispatcher.hpp"
#include "zoq/testing/background_work.hpp"

namespace zoq::desktop::testing {

struct RecordedAnswer {
  std::string tag;
  bool ok;
  std::string json;
};

class AnswerLog {
 public:
  void add(RecordedAnswer answer) {
    {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
    }
    cv_.notify_all();
  }
  // Waits (bounded, so a fault fails instead of hanging) for `n` answers.
  std::vector<RecordedAnswer> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answers_.size() >= n; });
    return answers_;
  }
  std::vector<RecordedAnswer> snapshot() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedAnswer> answers_;
};

class RecordingResolver final : public Resolver {
 public:
  RecordingResolver(std::shared_ptr<AnswerLog> log, std::string tag) : log_(std::move(log)), tag_(std::move(tag)) {}
  void answer(bool ok, std::string json) override { log_->add({tag_, ok, std::move(json)}); }

 private:
  std::shared_ptr<AnswerLog> log_;
  std::string tag_;
};

// A registered state for commands whose state type is not part of this test:
// the placeholder bodies never look inside it.
template <class T>
std::shared_ptr<T> placeholder_state() {
  static auto anchor = std::make_shared<int>(0);
  return std::shared_ptr<T>(anchor, reinterpret_cast<T*>(anchor.get()));
}

inline CommandRequest make_request(std::string command, nlohmann::json payload, std::shared_ptr<AnswerLog> log,
                                   std::string tag = {}, std::shared_ptr<ChannelOpener> channels = nullptr) {
  if (tag.empty()) tag = command;
  return CommandRequest{std::move(command), std::move(payload), nullptr,
                        std::make_unique<RecordingResolver>(std::move(log), std::move(tag)), std::move(channels)};
}

// A fixture's end: every call it dispatched has settled and what their steps
// started on the shared blocking pool has ended, and only then are the command
// workers joined, so no late step posts to workers that are gone or holds the
// database while the fixture removes its folders.
inline void settle_dispatched_work(const Dispatcher& dispatcher, asio::thread_pool& workers) {
  EXPECT_TRUE(dispatcher.wait_for_calls(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
      << "a dispatched call never settled";
  EXPECT_TRUE(::zoq::testing::wait_for_background_work()) << "work on the blocking pool never ended";
  workers.join();
}

}  // namespace zoq::desktop::testing
