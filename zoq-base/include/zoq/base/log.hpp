// Structured log events: level, target, message and named fields.
//
// Any thread writes events through `log_event` (or the ZOQ_LOG macro, which
// checks the filter before its arguments are evaluated). Events go to the one
// process-wide sink that zoq-core's `init_logging` installs; before that, and
// after its guard is released, they are discarded. Writing never fails and
// never waits for the disk.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zoq::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// The five-character, right-aligned level text of a log line.
std::string_view level_text(Level level);

// A field value: text is written quoted and escaped, numbers and booleans bare.
using FieldValue = std::variant<std::string_view, std::int64_t, std::uint64_t, bool, double>;

struct Field {
  std::string_view name;
  FieldValue value;

  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, const std::string& v) : name(n), value(std::string_view(v)) {}
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  Field(std::string_view n, std::int64_t v) : name(n), value(v) {}
  Field(std::string_view n, std::uint64_t v) : name(n), value(v) {}
  Field(std::string_view n, int v) : name(n), value(static_cast<std::int64_t>(v)) {}
  Field(std::string_view n, unsigned v) : name(n), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string_view n, long long v) : name(n), value(static_cast<std::int64_t>(v)) {}
  Field(std::string_view n, unsigned long long v) : name(n), value(static_cast<std::uint64_t>(v)) {}
};

// The receiver of every event. `enabled` is the level filter; `write` formats
// on the calling thread and must not block.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(Level level, std::string_view target, std::string_view message,
                     std::span<const Field> fields) = 0;
};

// Installs the process-wide sink. Returns false (and installs nothing) when a
// sink is already installed. The sink must outlive every later event: the
// caller keeps it alive for the rest of the process.
bool install_sink(Sink* sink);
// Removes the installed sink if it is `sink`; later events are discarded.
void uninstall_sink(Sink* sink);
Sink* installed_sink();

inline bool enabled(Level level, std::string_view target) {
  Sink* sink = installed_sink();
  return sink != nullptr && sink->enabled(level, target);
}

void log_event(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields = {});

// A text value longer than this is cut; the line says how much was left out.
inline constexpr std::size_t kMaxLoggedValueBytes = 4096;

// Writes `text` so that it stays on one line and the log stays valid UTF-8:
// line feed, carriage return and tab as \n, \r, \t; other control
// characters and the line separators as \u{hex}; each byte that is not valid
// UTF-8 as \xNN; and, when `quoted`, `"` and `\` with a backslash.
void append_escaped(std::string& out, std::string_view text, bool quoted);
// A text value: quoted and escaped as above, at most kMaxLoggedValueBytes of
// it, then "...(+N bytes)" after the closing quote when it was cut.
void append_quoted(std::string& out, std::string_view text);
// Formats one field list as " name=value" pairs (shared by sinks and tests).
void append_fields(std::string& out, std::span<const Field> fields);

}  // namespace zoq::log

// Checks the filter first, so the message and fields are not even evaluated
// for an event below the level.
#define ZOQ_LOG(level, target, message, ...)                                     \
  do {                                                                           \
    if (::zoq::log::enabled((level), (target)))                                  \
      ::zoq::log::log_event((level), (target), (message), {__VA_ARGS__});        \
  } while (0)
