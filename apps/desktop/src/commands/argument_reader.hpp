// Payload arguments of a command: their declared kinds, how one JSON value is
// read into its kind, and the read values a handler receives.
//
// A reader answers the value or the reason it could not be read, in the
// wording of the JSON reader ("invalid type: integer `1`, expected a string",
// "unknown variant `Editor`, expected one of `editor`, ..."); the dispatcher
// wraps the reason into the shell's invalid-args text. Kinds are checked on
// the JSON kind first: nlohmann's numeric `get` converts silently between
// signed, unsigned and floating values.
//
// Enumerations follow the one accepted form of every enumeration argument: the
// exact string, or an object whose only key is the name with null as value.
// Named records are kept as their JSON value once their shape is checked; the
// command's body decodes them with the owning type's reader.
//
// Threading: pure functions; CommandArguments belongs to one command task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_context.hpp"
#include "commands/command_error.hpp"

namespace zoq::desktop {

enum class ArgKind { text, integer, unsigned_integer, boolean, path, text_list, enumeration, record, progress };

// A closed set of wire names, in declaration order.
struct EnumSpec {
  std::string_view type_name;
  std::span<const std::string_view> names;
};

// A path inside a record that holds NUL, named by its keys below the record
// ("source.path").
struct NulInPath {
  std::string key;
};
// Why a record's check refused it: the reader's reason, or such a path.
using RecordRefusal = std::variant<std::string, NulInPath>;

// A named argument type whose JSON form its owning module reads.
// `check`, when given, reads the value by the record's own rules so that a
// malformed record is refused with the shell's text before the body runs.
struct RecordSpec {
  std::string_view type_name;
  std::expected<void, RecordRefusal> (*check)(const nlohmann::json& value) = nullptr;
};

struct ArgSpec {
  std::string_view key;  // the wire key (lower camelCase)
  ArgKind kind;
  bool optional = false;
  const EnumSpec* enumeration = nullptr;
  const RecordSpec* record = nullptr;
};

// An enumeration value: its index in declaration order and its name.
struct EnumChoice {
  std::size_t index;
  std::string_view name;
};

using ArgValue = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, std::filesystem::path,
                              std::vector<std::string>, EnumChoice, nlohmann::json, std::unique_ptr<ProgressSender>>;

// How the JSON reader names a value it did not expect: "null",
// "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "unknown variant `x`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

// Reads an enumeration value; the reason on failure.
std::expected<EnumChoice, std::string> read_enumeration(const nlohmann::json& value, const EnumSpec& spec);

// Why a value was not read. A value of the wrong kind or shape gives the JSON
// reader's reason, which the dispatcher wraps into the shell's invalid-args
// text; a value of the right shape that no command can act on (a path holding
// NUL, which the operating system would cut there, as an argument or inside
// a record) is refused as this command error instead.
using ArgumentError = std::variant<std::string, CommandError>;

// The invalid_input refusal of a path holding NUL; `key` names where it was
// ("trustedRoot", "preferences.source.path").
CommandError nul_path_refusal(std::string_view key);

// Reads one present, non-null value into its kind. `channels` opens a
// progress channel's sender (may be null when the command takes none).
std::expected<ArgValue, ArgumentError> read_argument(const ArgSpec& spec, const nlohmann::json& value,
                                                     ChannelOpener* channels);

// The read payload arguments, by wire key; an absent or null optional value
// is held as empty. Accessors expect the kind the table declares.
class CommandArguments {
 public:
  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  bool present(std::string_view key) const;
  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  std::optional<std::string> optional_text(std::string_view key) const { return optional<std::string>(key); }
  std::int64_t integer(std::string_view key) const { return get<std::int64_t>(key); }
  std::optional<std::int64_t> optional_integer(std::string_view key) const { return optional<std::int64_t>(key); }
  std::uint64_t unsigned_integer(std::string_view key) const { return get<std::uint64_t>(key); }
  bool boolean(std::string_view key) const { return get<bool>(key); }
  const std::filesystem::path& path(std::string_view key) const { return get<std::filesystem::path>(key); }
  std::optional<std::filesystem::path> optional_path(std::string_view key) const {
    return optional<std::filesystem::path>(key);
  }
  const std::vector<std::string>& text_list(std::string_view key) const { return get<std::vector<std::string>>(key); }
  EnumChoice choice(std::string_view key) const { return get<EnumChoice>(key); }
  const nlohmann::json& record(std::string_view key) const { return get<nlohmann::json>(key); }
  std::optional<nlohmann::json> optional_record(std::string_view key) const { return optional<nlohmann::json>(key); }
  // Moves the progress sender out; the channel ends when it is released.
  std::unique_ptr<ProgressSender> take_progress(std::string_view key);

  std::size_t size() const { return values_.size(); }

 private:
  const ArgValue& find(std::string_view key) const;
  template <class T>
  const T& get(std::string_view key) const {
    return std::get<T>(find(key));
  }
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const ArgValue& value = find(key);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return std::get<T>(value);
  }

  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

}  // namespace zoq::desktop
