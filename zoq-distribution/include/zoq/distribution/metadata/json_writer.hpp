// JsonWriter: the compact and pretty writers that every metadata record and
// command result goes through.
//
// Digests are taken over these bytes, so the output is fixed to the byte:
// compact has no whitespace at all; pretty indents two spaces per level, writes
// ": " after a key, keeps "[]" and "{}" empty on one line and adds no line
// break at the end. Strings escape '"', '\\', \b \t \n \f \r and the other
// bytes below 0x20 as \u00xx (lowercase); '/', DEL and non-ASCII are written
// raw. Bytes are written as given: a string that is not UTF-8 stays so, and
// the readers that take such text back refuse it.
//
// Records are written through their field table (json_decode.hpp); callers
// use write_compact_json / write_pretty_json. One writer is one output buffer
// used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/metadata/json_value.hpp"

namespace zoq::distribution {

class JsonWriter {
 public:
  enum class Style { compact, pretty };

  explicit JsonWriter(Style style = Style::compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member; the member's value follows.
  void key(std::string_view name);

  void string(std::string_view text);
  void unsigned_integer(std::uint64_t value);
  void negative_integer(std::int64_t value);
  // Shortest text that reads back as the same double; records never hold one.
  void floating(double value);
  void boolean(bool value);
  void null();
  // A parsed value, members in its (sorted) order.
  void value(const JsonValue& value);

  Style style() const { return style_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_and_indent(std::size_t level);

  Style style_;
  std::string out_;
  // Members or elements written so far, per open container.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string literal with the writers' escapes.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zoq::distribution
