/*
 * Acts as the installed log sink for its lifetime and keeps each event with its fields as name and
 * text pairs. Tests fetch copies of the events by exact message, then read single values through
 * field, which returns the first match.
 */
#include "zoq/testing/recording_sink.hpp"

#include <gtest/gtest.h>

namespace zoq::testing {

std::optional<std::string> RecordedEvent::field(std::string_view name) const {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// A refused installation fails the test but does not stop it.
RecordingSink::RecordingSink() { EXPECT_TRUE(log::install_sink(this)) << "another sink is installed"; }

RecordingSink::~RecordingSink() { log::uninstall_sink(this); }

void RecordingSink::write(log::Level level, std::string_view target, std::string_view message,
                          std::span<const log::Field> fields) {
  RecordedEvent event{level, std::string(target), std::string(message), {}};
  for (const auto& f : fields) {
    std::string formatted;
    log::append_fields(formatted, std::span<const log::Field>(&f, 1));
    // " name=value" -> value
    const auto eq = formatted.find('=');
    // Cutting at the first '=' keeps later ones: " a=b=c" gives "b=c". With none, npos + 1 wraps
    // to 0 and the whole text is kept.
    event.fields.emplace_back(std::string(f.name), formatted.substr(eq + 1));
  }
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::vector<RecordedEvent> RecordingSink::events(std::string_view message) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.message == message) out.push_back(e);
  }
  return out;
}

}  // namespace zoq::testing
