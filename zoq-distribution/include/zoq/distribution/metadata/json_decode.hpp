// Typed decoding of JsonValue into records, and writing records back, driven
// by one field table per record.
//
// Behaviour shared by every record (the texts are exact; none carries a
// position):
// - A record is an object or an array. Object members are visited in ascending
//   byte order of the key; the first unknown key ("unknown field `k`, expected
//   ...") or bad value ends decoding; only then is the first missing required
//   key, in declaration order, reported ("missing field `k`").
// - The array form takes the values in declaration order. It may stop early
//   only where every later key is optional; otherwise "invalid length N,
//   expected struct R with K elements", N being the position of the first
//   required key without an element; too many elements give "invalid length
//   N, expected fewer elements in array".
// - Wrong JSON kinds give "invalid type: <found>, expected <wanted>"; u32/u64
//   take only unsigned integers ("invalid value: integer `-1`, expected u64");
//   null is refused for every key, optional ones included: an optional key is
//   given only by leaving it out.
// - Enumerations accept their spelling as a string, or an object with the
//   spelling as its single key and null as its value.
//
// Declaring a record (also how command-argument readers declare theirs):
//
//   struct Target { std::string path; std::uint64_t size = 0; std::string sha256; };
//   template <> struct JsonRecord<Target> {
//     static constexpr std::string_view name = "Target";
//     static constexpr std::array fields = {
//         required_field<&Target::path>("path"),
//         required_field<&Target::size>("size"),
//         required_field<&Target::sha256>("sha256"),
//     };
//   };
//
// Then decode_json<Target>(value) decodes, write_compact_json(target) and
// write_pretty_json(target) write, and read_bounded_record<Target>(text, limit)
// runs the whole bounded read. Keys may be spelled in any case (command
// arguments use camelCase keys); `optional_field` takes a std::optional member
// (absent gives none; the writer omits it or writes null), `defaulted_field` a
// member whose absence keeps its default (an empty list; the writer may omit it
// when empty). A field whose text follows a rule (plugin identifiers, versions)
// names its codec as the second template argument: a struct with
//   static DecodeResult<T> decode(JsonValue& value);
//   static void write(JsonWriter& out, const T& value);
// A record that must tolerate keys it does not know (never a metadata record)
// sets `static constexpr UnknownFields unknown_fields = UnknownFields::ignore;`.
// Command arguments that arrive as nlohmann::json convert with
// json_value_from_nlohmann first, so they get the same records and messages.
//
// Pure functions; decoding moves strings out of the value it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/json_value.hpp"
#include "zoq/distribution/metadata/json_writer.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"

namespace zoq::distribution {

template <class T>
using DecodeResult = std::expected<T, JsonError>;

// ---- message texts --------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"text\"", "sequence" or "map".
std::string describe_json_found(const JsonValue& found);
// "invalid type: <found>, expected <wanted>"
JsonError json_invalid_type(const JsonValue& found, std::string_view wanted);
// "invalid value: <found>, expected <wanted>"
JsonError json_invalid_value(const JsonValue& found, std::string_view wanted);
// "unknown field `k`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`"
JsonError json_unknown_field(std::string_view key, std::span<const std::string_view> expected);
// "missing field `k`"
JsonError json_missing_field(std::string_view key);
// "unknown variant `v`, expected ..." in the same list form as unknown fields.
JsonError json_unknown_variant(std::string_view text, std::span<const std::string_view> expected);
// "invalid length N, expected <wanted>"
JsonError json_invalid_length(std::size_t length, std::string_view wanted);
// `a` / `a` or `b` / one of `a`, `b`, `c`
std::string json_expected_list(std::span<const std::string_view> names);

// ---- codecs of plain types --------------------------------------------------

template <class T>
struct JsonCodec;  // specialised per type below and per record/enumeration

template <>
struct JsonCodec<std::string> {
  static DecodeResult<std::string> decode(JsonValue& value);
  static void write(JsonWriter& out, const std::string& value) { out.string(value); }
};

template <>
struct JsonCodec<bool> {
  static DecodeResult<bool> decode(JsonValue& value);
  static void write(JsonWriter& out, bool value) { out.boolean(value); }
};

template <>
struct JsonCodec<std::uint32_t> {
  static DecodeResult<std::uint32_t> decode(JsonValue& value);
  static void write(JsonWriter& out, std::uint32_t value) { out.unsigned_integer(value); }
};

template <>
struct JsonCodec<std::uint64_t> {
  static DecodeResult<std::uint64_t> decode(JsonValue& value);
  static void write(JsonWriter& out, std::uint64_t value) { out.unsigned_integer(value); }
};

// A list with an element codec (JsonCodec<T> unless a rule codec is named).
template <class T, class ElementCodec = JsonCodec<T>>
struct JsonListCodec {
  static DecodeResult<std::vector<T>> decode(JsonValue& value) {
    if (value.kind() != JsonValue::Kind::array) return std::unexpected(json_invalid_type(value, "a sequence"));
    std::vector<T> items;
    auto& elements = value.as_array();
    items.reserve(elements.size());
    for (auto& element : elements) {
      // Records are decoded in their place in the list rather than moved there.
      if constexpr (requires(T& item) { ElementCodec::decode_into(element, item); }) {
        auto done = ElementCodec::decode_into(element, items.emplace_back());
        if (!done) return std::unexpected(std::move(done).error());
      } else {
        auto item = ElementCodec::decode(element);
        if (!item) return std::unexpected(std::move(item).error());
        items.push_back(std::move(*item));
      }
    }
    return items;
  }
  static void write(JsonWriter& out, const std::vector<T>& items) {
    out.begin_array();
    for (const auto& item : items) ElementCodec::write(out, item);
    out.end_array();
  }
};

template <class T>
struct JsonCodec<std::vector<T>> : JsonListCodec<T> {};

// ---- enumerations -----------------------------------------------------------

// Specialise with `static constexpr std::array<std::string_view, N> spellings`
// in declaration order; the enumeration's values are 0..N-1.
template <class E>
struct JsonEnum;

template <class E>
concept JsonEnumeration = std::is_enum_v<E> && requires { JsonEnum<E>::spellings; };

// The key text of a string or single-key object value, or the error of the
// accepted forms; shared by every enumeration.
DecodeResult<std::string_view> json_enum_text(const JsonValue& value);

template <JsonEnumeration E>
struct JsonCodec<E> {
  static DecodeResult<E> decode(JsonValue& value) {
    auto text = json_enum_text(value);
    if (!text) return std::unexpected(std::move(text).error());
    const auto& spellings = JsonEnum<E>::spellings;
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      if (spellings[i] == *text) return static_cast<E>(i);
    }
    return std::unexpected(json_unknown_variant(*text, spellings));
  }
  static void write(JsonWriter& out, E value) { out.string(JsonEnum<E>::spellings[static_cast<std::size_t>(value)]); }
};

// The spelling of an enumeration value.
template <JsonEnumeration E>
constexpr std::string_view json_spelling(E value) {
  return JsonEnum<E>::spellings[static_cast<std::size_t>(value)];
}

// ---- records -------------------------------------------------------------

enum class FieldPresence { required, optional };
enum class UnknownFields { refuse, ignore };
// How the writer treats an optional member that holds nothing.
enum class WhenAbsent { omit, write_null };
// How the writer treats a defaulted list that is empty.
enum class WhenEmpty { write, omit };

template <class R>
struct FieldSpec {
  std::string_view key;
  FieldPresence presence;
  DecodeResult<void> (*decode)(JsonValue& value, R& record);
  // Writes the member (`key` and value), or nothing when the writer omits it.
  void (*write)(JsonWriter& out, std::string_view key, const R& record);
};

// Specialise with `name` (for "struct <name>") and a `fields` array.
template <class R>
struct JsonRecord;

template <class R>
concept JsonRecordType = requires {
  JsonRecord<R>::name;
  JsonRecord<R>::fields;
};

namespace detail {

template <class M>
struct MemberTraits;
template <class R, class F>
struct MemberTraits<F R::*> {
  using Record = R;
  using Field = F;
};
template <auto Member>
using RecordOf = typename MemberTraits<decltype(Member)>::Record;
template <auto Member>
using FieldOf = typename MemberTraits<decltype(Member)>::Field;

template <class T>
struct OptionalInner;
template <class T>
struct OptionalInner<std::optional<T>> {
  using Type = T;
};

template <class R>
constexpr UnknownFields unknown_fields_of() {
  if constexpr (requires { JsonRecord<R>::unknown_fields; }) {
    return JsonRecord<R>::unknown_fields;
  } else {
    return UnknownFields::refuse;
  }
}

template <class R>
constexpr auto key_names() {
  constexpr auto& fields = JsonRecord<R>::fields;
  std::array<std::string_view, fields.size()> names{};
  for (std::size_t i = 0; i < fields.size(); ++i) names[i] = fields[i].key;
  return names;
}

// Decodes one field's value into `Member` (plain or std::optional) by `Codec`.
template <auto Member, class Codec>
DecodeResult<void> decode_member(JsonValue& value, RecordOf<Member>& record) {
  auto decoded = Codec::decode(value);
  if (!decoded) return std::unexpected(std::move(decoded).error());
  record.*Member = std::move(*decoded);
  return {};
}

// The non-template heart of record decoding: walks the value's members or
// elements and calls `decode_field(index, value)` for each field present.
struct RecordShape {
  std::string_view name;
  std::span<const std::string_view> keys;
  std::span<const FieldPresence> presence;
  UnknownFields unknown;
};
using FieldDecodeFn = DecodeResult<void> (*)(void* record, std::size_t index, JsonValue& value);
DecodeResult<void> decode_record_value(JsonValue& value, const RecordShape& shape, void* record, FieldDecodeFn decode_field);

}  // namespace detail

// A required key holding `Member`, decoded and written by `Codec`.
template <auto Member, class Codec = JsonCodec<detail::FieldOf<Member>>>
constexpr FieldSpec<detail::RecordOf<Member>> required_field(std::string_view key) {
  using R = detail::RecordOf<Member>;
  return FieldSpec<R>{key, FieldPresence::required,
                      &detail::decode_member<Member, Codec>,
                      [](JsonWriter& out, std::string_view name, const R& record) {
                        out.key(name);
                        Codec::write(out, record.*Member);
                      }};
}

// An optional key holding a std::optional `Member`; `Codec` handles the inner
// type. Absent gives none; the writer omits it or writes null.
template <auto Member, class Codec = JsonCodec<typename detail::OptionalInner<detail::FieldOf<Member>>::Type>,
          WhenAbsent Absent = WhenAbsent::omit>
constexpr FieldSpec<detail::RecordOf<Member>> optional_field(std::string_view key) {
  using R = detail::RecordOf<Member>;
  return FieldSpec<R>{key, FieldPresence::optional,
                      &detail::decode_member<Member, Codec>,
                      [](JsonWriter& out, std::string_view name, const R& record) {
                        const auto& member = record.*Member;
                        if (member) {
                          out.key(name);
                          Codec::write(out, *member);
                        } else if constexpr (Absent == WhenAbsent::write_null) {
                          out.key(name);
                          out.null();
                        }
                      }};
}

// An optional key whose absence keeps the member's default (an empty list).
// The writer writes it always, or omits it when `Empty` says so and it is empty.
template <auto Member, class Codec = JsonCodec<detail::FieldOf<Member>>, WhenEmpty Empty = WhenEmpty::write>
constexpr FieldSpec<detail::RecordOf<Member>> defaulted_field(std::string_view key) {
  using R = detail::RecordOf<Member>;
  return FieldSpec<R>{key, FieldPresence::optional,
                      &detail::decode_member<Member, Codec>,
                      [](JsonWriter& out, std::string_view name, const R& record) {
                        const auto& member = record.*Member;
                        if constexpr (Empty == WhenEmpty::omit) {
                          if (member.empty()) return;
                        }
                        out.key(name);
                        Codec::write(out, member);
                      }};
}

template <JsonRecordType R>
struct JsonCodec<R> {
  static DecodeResult<R> decode(JsonValue& value) {
    R record{};
    auto done = decode_into(value, record);
    if (!done) return std::unexpected(std::move(done).error());
    return record;
  }
  // Decodes into a value-initialised `record`; on failure it holds whatever
  // was decoded before the fault.
  static DecodeResult<void> decode_into(JsonValue& value, R& record) {
    static constexpr auto& fields = JsonRecord<R>::fields;
    static constexpr auto keys = detail::key_names<R>();
    static constexpr auto presence = [] {
      std::array<FieldPresence, fields.size()> p{};
      for (std::size_t i = 0; i < fields.size(); ++i) p[i] = fields[i].presence;
      return p;
    }();
    static constexpr detail::RecordShape shape{JsonRecord<R>::name, keys, presence, detail::unknown_fields_of<R>()};
    return detail::decode_record_value(value, shape, &record,
                                       [](void* target, std::size_t index, JsonValue& field) -> DecodeResult<void> {
                                         return fields[index].decode(field, *static_cast<R*>(target));
                                       });
  }
  static void write(JsonWriter& out, const R& record) {
    out.begin_object();
    for (const auto& field : JsonRecord<R>::fields) field.write(out, field.key, record);
    out.end_object();
  }
};

// Decodes a T (record, enumeration, list or plain type) from a parsed value.
template <class T, class Codec = JsonCodec<T>>
DecodeResult<T> decode_json(JsonValue& value) {
  return Codec::decode(value);
}
template <class T, class Codec = JsonCodec<T>>
DecodeResult<T> decode_json(JsonValue&& value) {
  return Codec::decode(value);
}

// The compact text of `value`.
template <class T, class Codec = JsonCodec<T>>
std::string write_compact_json(const T& value) {
  JsonWriter out(JsonWriter::Style::compact);
  Codec::write(out, value);
  return out.take();
}

// The pretty text of `value` (no final line break).
template <class T, class Codec = JsonCodec<T>>
std::string write_pretty_json(const T& value) {
  JsonWriter out(JsonWriter::Style::pretty);
  Codec::write(out, value);
  return out.take();
}

// The whole bounded read: size, strict parse, trailing text, typed decoding.
// Invalid for the size; Json for everything else.
template <class T, class Codec = JsonCodec<T>>
std::expected<T, DistributionError> read_bounded_record(std::string_view text, std::size_t limit) {
  auto value = parse_strict_json_document(text, limit);
  if (!value) return std::unexpected(std::move(value).error());
  auto decoded = Codec::decode(*value);
  if (!decoded) return std::unexpected(DistributionError(std::move(decoded).error()));
  return std::move(*decoded);
}

// The pretty text of a document that the system reads back (receipts, locks),
// read back through the bounded reader with `limit` before it is handed out,
// so what is stored always passes the reader; the reader's error otherwise.
template <class T, class Codec = JsonCodec<T>>
std::expected<std::string, DistributionError> write_pretty_json_checked(const T& value, std::size_t limit) {
  std::string text = write_pretty_json<T, Codec>(value);
  auto back = read_bounded_record<T, Codec>(text, limit);
  if (!back) return std::unexpected(std::move(back).error());
  return text;
}

}  // namespace zoq::distribution
