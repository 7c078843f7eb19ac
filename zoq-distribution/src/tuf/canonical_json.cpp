/*
 * Serialises a JSON value by walking it recursively and appending to one string. The walk stops at
 * the first floating-point number, and the false result passes up through every level to
 * canonical_json, which drops the partial text and returns an error.
 */
#include "tuf/canonical_json.hpp"

#include <charconv>
#include <cstring>

namespace zoq::distribution::tuf {
namespace {

// Runs without '"' or '\' are appended whole: a targets file is mostly such
// runs (paths and hex digests).
void write_string(std::string& out, const std::string& text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* q = p;
    while (q < end && *q != '"' && *q != '\\') ++q;
    out.append(p, q);
    // No escape is pending at the end of the text, and going on would read past it.
    if (q == end) break;
    // For a"b the run a is already out; now a backslash and the quote follow, and p moves on to b.
    // Other characters, a newline included, are written raw.
    out.push_back('\\');
    out.push_back(*q);
    p = q + 1;
  }
  out.push_back('"');
}

template <class Int>
void write_integer(std::string& out, Int value) {
  // Room for any 64-bit integer: the longest, such as -9223372036854775808, take 20 characters, so
  // ec needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// The strict reader's objects are already sorted by key bytes and unique,
// the order canonical JSON asks for.
bool write(std::string& out, const JsonValue& value) {
  using Kind = JsonValue::Kind;
  switch (value.kind()) {
    case Kind::null: out.append("null"); return true;
    case Kind::boolean: out.append(value.as_boolean() ? "true" : "false"); return true;
    case Kind::unsigned_integer: write_integer(out, value.as_unsigned()); return true;
    case Kind::negative_integer: write_integer(out, value.as_negative()); return true;
    case Kind::floating: return false;
    case Kind::string: write_string(out, value.as_string()); return true;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!write(out, item)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        if (!write(out, item)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  // Reached only for a kind outside the cases above, which counts as failure.
  return false;
}

}  // namespace

std::expected<std::string, std::string> canonical_json(const JsonValue& value) {
  std::string out;
  if (!write(out, value)) return std::unexpected(std::string("canonical JSON allows only integer numbers"));
  return out;
}

}  // namespace zoq::distribution::tuf
