// RawPath: a path text exactly as a metadata document gave it, before any path
// rule ran. Decoding leaves these unchecked (local manifests, environment
// roots, store object directories, module files); the store and project code
// check them with their own rules before they touch the file system.
//
// Deliberately not convertible to std::filesystem::path or std::string: the
// only way out is `unchecked_text()`, so joining one to a directory without a
// check stands out in review. Plain value; any thread.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "zoq/distribution/metadata/json_decode.hpp"

namespace zoq::distribution {

class RawPath {
 public:
  RawPath() = default;
  explicit RawPath(std::string text) : text_(std::move(text)) {}

  // The text as written in the document; no rule has run on it.
  const std::string& unchecked_text() const { return text_; }

  friend bool operator==(const RawPath&, const RawPath&) = default;
  friend std::strong_ordering operator<=>(const RawPath& a, const RawPath& b) { return a.text_ <=> b.text_; }

 private:
  std::string text_;
};

template <>
struct JsonCodec<RawPath> {
  static DecodeResult<RawPath> decode(JsonValue& value) {
    if (value.kind() != JsonValue::Kind::string) return std::unexpected(json_invalid_type(value, "a string"));
    return RawPath(std::move(value.as_string()));
  }
  static void write(JsonWriter& out, const RawPath& path) { out.string(path.unchecked_text()); }
};

}  // namespace zoq::distribution
