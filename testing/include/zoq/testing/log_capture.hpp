// LogCapture: installs a recording log sink for the life of one test, so a
// test can prove which events were (or were not) written.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zoq/base/log.hpp"

namespace zoq::testing {

struct CapturedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::string fields;  // " name=value" pairs as a log line shows them
  std::map<std::string, std::string> texts;  // the text fields, unescaped
};

class LogCapture final : public log::Sink {
 public:
  explicit LogCapture(log::Level minimum = log::Level::Info);
  ~LogCapture() override;

  bool enabled(log::Level level, std::string_view target) const override;
  void write(log::Level level, std::string_view target, std::string_view message,
             std::span<const log::Field> fields) override;

  std::vector<CapturedEvent> events() const;
  // The events whose message is `message`.
  std::vector<CapturedEvent> with_message(std::string_view message) const;
  // How many events have message `message`.
  std::size_t count(std::string_view message) const { return with_message(message).size(); }
  // The text field `field` of every event whose message is `message`, in order.
  std::vector<std::string> texts(std::string_view message, std::string_view field) const;

 private:
  log::Level minimum_;
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

}  // namespace zoq::testing
