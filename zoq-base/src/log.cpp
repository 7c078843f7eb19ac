#include "zoq/base/log.hpp"

#include <atomic>

#include <fmt/format.h>

namespace zoq::log {

namespace {
std::atomic<Sink*> g_sink{nullptr};

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}
}  // namespace

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

bool install_sink(Sink* sink) {
  Sink* expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

void uninstall_sink(Sink* sink) {
  Sink* expected = sink;
  g_sink.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

Sink* installed_sink() { return g_sink.load(std::memory_order_acquire); }

void log_event(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields) {
  Sink* sink = installed_sink();
  if (sink == nullptr || !sink->enabled(level, target)) return;
  sink->write(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void append_fields(std::string& out, std::span<const Field> fields) {
  for (const Field& field : fields) {
    out.push_back(' ');
    out.append(field.name);
    out.push_back('=');
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string_view>) {
            append_quoted(out, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out.append(v ? "true" : "false");
          } else {
            fmt::format_to(std::back_inserter(out), "{}", v);
          }
        },
        field.value);
  }
}

}  // namespace zoq::log
