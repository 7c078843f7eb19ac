/*
 * Passes log events to one process-wide sink and formats their text so that each stays on one
 * line. log_event drops an event when no sink is installed or the sink declines its level and
 * target. The append functions build the text: control characters and invalid bytes become visible
 * escapes, and long string values are cut.
 */
#include "zoq/base/log.hpp"

#include <atomic>

#include <fmt/format.h>

#include "zoq/base/utf8.hpp"

namespace zoq::log {

namespace {
// Holds the sink without owning it. It must outlive its installation and any log_event call that
// has already loaded the pointer.
std::atomic<Sink*> g_sink{nullptr};

// Scalars that would break a line or hide text: C0 and C1 controls, DEL,
// and the Unicode line and paragraph separators.
bool needs_escape(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

void append_escaped(std::string& out, std::string_view text, bool quoted) {
  for (std::size_t i = 0; i < text.size();) {
    const auto scalar = decode_utf8_at(text, i);
    if (!scalar) {
      // An invalid byte is shown as hex, such as \xFF, and decoding resumes at the very next byte,
      // so valid text after it survives.
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const char32_t c = scalar->value;
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (needs_escape(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      if (quoted && (c == '"' || c == '\\')) out.push_back('\\');
      out.append(text.substr(i, scalar->length));
    }
    i += scalar->length;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  std::size_t kept = text.size();
  if (kept > kMaxLoggedValueBytes) {
    // text[kept] is the first byte to be dropped, and exists because the text is longer than the
    // limit. If a three-byte character starts one byte before the limit, that byte is a
    // continuation byte, so `kept` steps back once and the whole character is dropped.
    kept = kMaxLoggedValueBytes;
    // Cut before a sequence, not through it (a sequence has at most three
    // continuation bytes; more are invalid bytes anyway).
    for (int n = 0; n < 3 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80; ++n) --kept;
  }
  out.push_back('"');
  append_escaped(out, text.substr(0, kept), true);
  out.push_back('"');
  // Counts the source bytes left out, not their escaped length.
  if (kept < text.size()) fmt::format_to(std::back_inserter(out), "...(+{} bytes)", text.size() - kept);
}

std::string_view level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    // The leading space brings four-letter levels to the width of the others.
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "ERROR";
}

// The first sink wins: while one is installed, this returns false and leaves it in place.
bool install_sink(Sink* sink) {
  Sink* expected = nullptr;
  return g_sink.compare_exchange_strong(expected, sink, std::memory_order_acq_rel);
}

// Clears the slot only if it still holds this sink, so a late call cannot remove another one.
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
