// A log sink that records events, installed for the life of one test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "zoq/base/log.hpp"

namespace zoq::desktop::testing {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::string fields;  // " name=value" pairs
};

class LogCapture final : public log::Sink {
 public:
  LogCapture() { log::install_sink(this); }
  ~LogCapture() override { log::uninstall_sink(this); }

  bool enabled(log::Level level, std::string_view) const override { return level >= log::Level::Info; }
  void write(log::Level level, std::string_view target, std::string_view message,
             std::span<const log::Field> fields) override {
    std::string text;
    log::append_fields(text, fields);
    std::lock_guard lock(mutex_);
    events_.push_back({level, std::string(target), std::string(message), std::move(text)});
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t count(std::string_view message) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.message == message;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace zoq::desktop::testing
