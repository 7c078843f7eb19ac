/*
 * Writes JSON text into a string, compact or indented. counts_ holds one entry per open container
 * with the number of items written so far, which decides commas and line breaks, and after_key_
 * tells the next value that its separator is already there. Callers must pair each open with its
 * close and write one value after each key.
 */
#include "zoq/distribution/metadata/json_writer.hpp"

#include <charconv>

#include <fmt/format.h>

namespace zoq::distribution {

// Stretches without special characters are copied in one piece; run marks where the current one
// starts. For a"b the letter a is copied, the quote escaped, and b added by the final append.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay intact.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void JsonWriter::newline_and_indent(std::size_t level) {
  out_.push_back('\n');
  out_.append(level * 2, ' ');
}

void JsonWriter::before_value() {
  // The key has already written comma, indentation and colon and counted the member, so its value
  // adds nothing.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (style_ == Style::pretty) newline_and_indent(counts_.size());
}

// Needs an open object, since counts_.back() on an empty stack is undefined.
void JsonWriter::key(std::string_view name) {
  if (counts_.back()++ > 0) out_.push_back(',');
  if (style_ == Style::pretty) newline_and_indent(counts_.size());
  append_json_string(out_, name);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::open(char bracket) {
  // Runs before the push, so the container is counted as an item of its parent and not of itself.
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  const std::size_t count = counts_.back();
  counts_.pop_back();
  // The level is popped first, which lines the bracket up with the parent's content. An empty
  // container stays on one line as {} or [].
  if (style_ == Style::pretty && count > 0) newline_and_indent(counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void JsonWriter::negative_integer(std::int64_t value) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", value);
}

void JsonWriter::floating(double value) {
  before_value();
  // The shortest round-trip form of a double takes at most 24 characters, so it fits.
  char buffer[64];
  auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(done.ptr - buffer));
  out_ += text;
  // Keep the float kind when the text is read back.
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null: null(); break;
    case JsonValue::Kind::boolean: boolean(value.as_boolean()); break;
    case JsonValue::Kind::unsigned_integer: unsigned_integer(value.as_unsigned()); break;
    case JsonValue::Kind::negative_integer: negative_integer(value.as_negative()); break;
    case JsonValue::Kind::floating: floating(value.as_floating()); break;
    case JsonValue::Kind::string: string(value.as_string()); break;
    case JsonValue::Kind::array:
      begin_array();
      // The parameter hides the method of the same name, hence this->value. The recursion goes as
      // deep as the value is nested.
      for (const auto& element : value.as_array()) this->value(element);
      end_array();
      break;
    case JsonValue::Kind::object:
      begin_object();
      for (const auto& [name, member] : value.as_object()) {
        key(name);
        this->value(member);
      }
      end_object();
      break;
  }
}

}  // namespace zoq::distribution
