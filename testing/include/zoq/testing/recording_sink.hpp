// RecordingSink: a log sink that keeps every event (all levels), installed for
// the lifetime of the value, so tests can check events and their fields.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoq/base/log.hpp"

namespace zoq::testing {

struct RecordedEvent {
  log::Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;  // formatted values, in order

  std::optional<std::string> field(std::string_view name) const;
};

class RecordingSink final : public log::Sink {
 public:
  RecordingSink();  // installs itself (replacing nothing: fails the test if a sink exists)
  ~RecordingSink() override;

  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(log::Level level, std::string_view target, std::string_view message,
             std::span<const log::Field> fields) override;

  std::vector<RecordedEvent> events(std::string_view message) const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace zoq::testing
