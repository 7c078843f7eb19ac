/*
 * Turns the JSON values of a call's payload into typed arguments and words the reason when one
 * can't be read. `read_argument` switches on the declared kind, tests the JSON type before
 * converting, and returns the value, a reason string or a finished command error. The number and
 * enumeration readers serve it and share the wording helpers. The values are then held by wire key
 * in `CommandArguments`, whose lookups go through one linear search, apart from taking a progress
 * sender, which has its own.
 */
#include "commands/argument_reader.hpp"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "zoq/distribution/metadata/json_value_conversion.hpp"
#include "zoq/distribution/metadata/stored_json.hpp"

namespace zoq::desktop {
namespace {

using Json = nlohmann::json;

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

// Keeps a whole float distinguishable from an integer in messages: 2 becomes "2.0". Text that
// already has a point or an exponent stays as it is, and the 'n' in the search set covers "nan"
// and "inf".
std::string float_text(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::expected<std::int64_t, std::string> read_i64(const Json& value) {
  // The unsigned test comes first because nlohmann's `is_number_integer` is also true for unsigned
  // values, and reading a large one as signed would wrap. 9223372036854775808, one above the
  // maximum, is refused here.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", n));
    return static_cast<std::int64_t>(n);
  }
  // Floats fall through to the refusal, even whole ones: 1.0 gives "invalid type: floating point
  // `1.0`, expected i64".
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::uint64_t, std::string> read_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // A negative number must be caught before the cast, which would turn -1 into
    // 18446744073709551615.
    if (n < 0) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64", n));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(value, "u64"));
}

constexpr std::string_view kChannelKey = "__zoq_channel";

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    // `dump` adds the quotes and escapes; the replace handler keeps it from throwing on invalid
    // UTF-8, which the default strict handler would do while an error is being worded.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "value";
}

// One name is given alone, two are joined by "or", and longer lists follow "one of" with commas.
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
  std::string text = fmt::format("unknown variant `{}`, expected ", name);
  if (names.size() == 1) return text + fmt::format("`{}`", names[0]);
  if (names.size() == 2) return text + fmt::format("`{}` or `{}`", names[0], names[1]);
  text += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += fmt::format("`{}`", names[i]);
  }
  return text;
}

// Both accepted forms end in the same exact, case-sensitive name search. The returned name views
// the spec's table and not the JSON, so it outlives `value`.
std::expected<EnumChoice, std::string> read_enumeration(const Json& value, const EnumSpec& spec) {
  auto match = [&](const std::string& name) -> std::expected<EnumChoice, std::string> {
    for (std::size_t i = 0; i < spec.names.size(); ++i)
      if (spec.names[i] == name) return EnumChoice{i, spec.names[i]};
    return std::unexpected(unknown_variant_text(name, spec.names));
  };
  if (value.is_string()) return match(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
    const auto member = value.begin();
    // The key is judged before its value, so for {"x": 1} an unknown "x" is reported rather than
    // the 1 that should be null.
    auto choice = match(member.key());
    if (!choice) return choice;
    if (!member.value().is_null()) return std::unexpected(invalid_type(member.value(), "unit"));
    return choice;
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

CommandError nul_path_refusal(std::string_view key) {
  return CommandError(core::error_code_name(core::ErrorCode::invalid_input),
                      fmt::format("The path in `{}` holds a NUL character, which no file path can contain", key));
}

// Expects a value that is present and not null; a null reaching it is refused like any other wrong
// type. The `enumeration` and `record` kinds dereference their spec pointers, so the table must
// set them.
std::expected<ArgValue, ArgumentError> read_argument(const ArgSpec& spec, const Json& value,
                                                     ChannelOpener* channels) {
  switch (spec.kind) {
    case ArgKind::text:
      if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      return ArgValue(value.get<std::string>());
    case ArgKind::path: {
      if (!value.is_string()) return std::unexpected(invalid_type(value, "path string"));
      const std::string& text = value.get_ref<const std::string&>();
      if (text.find('\0') != std::string::npos) return std::unexpected(nul_path_refusal(spec.key));
      return ArgValue(std::filesystem::path(text));
    }
    case ArgKind::integer: {
      auto n = read_i64(value);
      if (!n) return std::unexpected(std::move(n).error());
      return ArgValue(*n);
    }
    case ArgKind::unsigned_integer: {
      auto n = read_u64(value);
      if (!n) return std::unexpected(std::move(n).error());
      return ArgValue(*n);
    }
    case ArgKind::boolean:
      if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
      return ArgValue(value.get<bool>());
    case ArgKind::text_list: {
      if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
      std::vector<std::string> texts;
      texts.reserve(value.size());
      for (const Json& item : value) {
        // One bad item refuses the whole list, and the reason describes that item: ["a", 1] gives
        // "invalid type: integer `1`, expected a string".
        if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
        texts.push_back(item.get<std::string>());
      }
      return ArgValue(std::move(texts));
    }
    case ArgKind::enumeration: {
      auto choice = read_enumeration(value, *spec.enumeration);
      if (!choice) return std::unexpected(std::move(choice).error());
      return ArgValue(*choice);
    }
    case ArgKind::record:
      // Records have a map form and, where their owner allows, a sequence form.
      if (!value.is_object() && !value.is_array())
        return std::unexpected(invalid_type(value, fmt::format("struct {}", spec.record->type_name)));
      // Before anything follows it recursively (its check, the copy kept here).
      if (!distribution::json_nesting_within(value, distribution::stored_json_nesting_limit))
        return std::unexpected(std::string(distribution::kJsonNestingRefused));
      // Without a check, a record is accepted on its outer shape and nesting depth alone.
      if (spec.record->check != nullptr) {
        auto checked = spec.record->check(value);
        if (!checked) {
          // The check knows only keys inside the record, so the argument's key is put in front:
          // "preferences" and "source.path" give "preferences.source.path".
          if (const auto* nul = std::get_if<NulInPath>(&checked.error()))
            return std::unexpected(nul_path_refusal(fmt::format("{}.{}", spec.key, nul->key)));
          return std::unexpected(std::get<std::string>(std::move(checked).error()));
        }
      }
      return ArgValue(value);
    case ArgKind::progress: {
      // Every way a channel reference can fail shares this one text, including a missing opener
      // and one that returns no sender.
      const auto bad = [&] { return std::unexpected(invalid_type(value, "a progress channel reference")); };
      if (!value.is_object() || value.size() != 1) return bad();
      const auto member = value.find(kChannelKey);
      if (member == value.end() || channels == nullptr) return bad();
      const auto id = read_u64(*member);
      if (!id) return bad();
      // The channel is opened last, once the shape and id have been accepted, so a malformed
      // reference opens nothing.
      auto sender = channels->open(*id);
      if (!sender) return bad();
      return ArgValue(std::move(sender));
    }
  }
  return std::unexpected(std::string("unsupported argument kind"));
}

// False means declared but empty; a key that was never added throws from `find` instead.
bool CommandArguments::present(std::string_view key) const {
  return !std::holds_alternative<std::monostate>(find(key));
}

// The first entry with the key wins. The reference points into `values_`, so a later `add` may
// invalidate it.
const ArgValue& CommandArguments::find(std::string_view key) const {
  for (const auto& [k, v] : values_)
    if (k == key) return v;
  throw std::out_of_range(fmt::format("no argument `{}`", key));
}

// An unknown key or another kind gives null here instead of throwing. A second call for the same
// key also gives null, since the moved-from pointer stays in its slot, while `present` still
// answers true.
std::unique_ptr<ProgressSender> CommandArguments::take_progress(std::string_view key) {
  for (auto& [k, v] : values_)
    if (k == key) {
      if (auto* sender = std::get_if<std::unique_ptr<ProgressSender>>(&v)) return std::move(*sender);
      return nullptr;
    }
  return nullptr;
}

}  // namespace zoq::desktop
