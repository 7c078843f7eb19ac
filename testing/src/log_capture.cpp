/*
 * Records log events in memory and finds them again by message and field. While the object lives
 * it is the installed log sink, and write stores each event as owned strings. The queries build on
 * each other: texts filters what with_message returns, which filters the copy made by events, so
 * of the three only events takes the lock.
 */
#include "zoq/testing/log_capture.hpp"

#include <stdexcept>

namespace zoq::testing {

LogCapture::LogCapture(log::Level minimum) : minimum_(minimum) {
  if (!log::install_sink(this)) throw std::runtime_error("another log sink is installed");
}

LogCapture::~LogCapture() { log::uninstall_sink(this); }

bool LogCapture::enabled(log::Level level, std::string_view) const { return level >= minimum_; }

void LogCapture::write(log::Level level, std::string_view target, std::string_view message,
                       std::span<const log::Field> fields) {
  std::string text;
  log::append_fields(text, fields);
  std::map<std::string, std::string> texts;
  // Only string values enter the map, and emplace keeps the first one when a field name repeats.
  for (const log::Field& field : fields)
    if (const auto* value = std::get_if<std::string_view>(&field.value)) texts.emplace(field.name, *value);
  std::lock_guard lock(mutex_);
  events_.push_back(
      CapturedEvent{level, std::string(target), std::string(message), std::move(text), std::move(texts)});
}

std::vector<CapturedEvent> LogCapture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<CapturedEvent> LogCapture::with_message(std::string_view message) const {
  std::vector<CapturedEvent> found;
  for (auto& e : events()) {
    if (e.message == message) found.push_back(e);
  }
  return found;
}

std::vector<std::string> LogCapture::texts(std::string_view message, std::string_view field) const {
  std::vector<std::string> found;
  for (auto& e : with_message(message)) {
    const auto it = e.texts.find(std::string(field));
    // Events that lack the field are left out, so the result can be shorter than the list of
    // matching events.
    if (it != e.texts.end()) found.push_back(it->second);
  }
  return found;
}

}  // namespace zoq::testing
