// JsonValue: the generic value that the strict metadata reader produces and
// that typed decoding consumes.
//
// Numbers keep the kind their literal had (unsigned integer, negative integer,
// floating point) because record fields accept only some kinds. An object keeps
// its members in ascending byte order of the decoded key, keys unique, in a
// sorted vector: decoding visits members in that order, and a vector costs far
// less than a tree per object on multi-MiB documents.
//
// A plain value type: it owns its texts and children, and is safe to move
// between threads; nothing is shared between values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zoq::distribution {

class JsonValue {
 public:
  enum class Kind { null, boolean, unsigned_integer, negative_integer, floating, string, array, object };

  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  // Sorted by key bytes, keys unique.
  using Object = std::vector<Member>;

  JsonValue() = default;
  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool value) { return JsonValue(Storage(std::in_place_index<1>, value)); }
  static JsonValue unsigned_integer(std::uint64_t value) { return JsonValue(Storage(std::in_place_index<2>, value)); }
  // `value` is below zero.
  static JsonValue negative_integer(std::int64_t value) { return JsonValue(Storage(std::in_place_index<3>, value)); }
  static JsonValue floating(double value) { return JsonValue(Storage(std::in_place_index<4>, value)); }
  static JsonValue string(std::string value) { return JsonValue(Storage(std::in_place_index<5>, std::move(value))); }
  static JsonValue array(Array value) { return JsonValue(Storage(std::in_place_index<6>, std::move(value))); }
  // `members` must already be sorted by key with unique keys; see make_object.
  static JsonValue object(Object members) { return JsonValue(Storage(std::in_place_index<7>, std::move(members))); }
  // Sorts the members by key; of repeated keys the last one stays.
  static JsonValue make_object(Object members);

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool is_null() const { return kind() == Kind::null; }

  // Accessors; calling one for another kind is a programming error.
  bool as_boolean() const { return std::get<1>(storage_); }
  std::uint64_t as_unsigned() const { return std::get<2>(storage_); }
  std::int64_t as_negative() const { return std::get<3>(storage_); }
  double as_floating() const { return std::get<4>(storage_); }
  const std::string& as_string() const { return std::get<5>(storage_); }
  std::string& as_string() { return std::get<5>(storage_); }
  const Array& as_array() const { return std::get<6>(storage_); }
  Array& as_array() { return std::get<6>(storage_); }
  const Object& as_object() const { return std::get<7>(storage_); }
  Object& as_object() { return std::get<7>(storage_); }

  // The member with `key`, or nullptr (binary search).
  const JsonValue* find(std::string_view key) const;

  friend bool operator==(const JsonValue&, const JsonValue&) = default;

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;
  explicit JsonValue(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};

}  // namespace zoq::distribution
