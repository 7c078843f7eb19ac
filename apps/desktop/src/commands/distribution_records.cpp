/*
 * Turns JSON command arguments into typed records, or into a text saying why they do not fit.
 * Plain structs go through one generic reader driven by a table of keys and setters; tagged
 * records first turn their tag into an index, and that index decides which members are needed. The
 * check functions run such a reader, throw the record away and keep only the refusal, adding a NUL
 * test where the record carries paths. Nothing is shared between calls except constant tables, and
 * a failed read hands back no partly filled record.
 */
#include "commands/distribution_records.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "commands/argument_reader.hpp"
#include "commands/command_table.hpp"
#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/metadata/json_value_conversion.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"

namespace zoq::desktop {
namespace {

using Json = nlohmann::json;

// One row of a struct's table: the key and the setter that parses a value straight into the
// record. `std::function` lets lambdas that capture a member pointer and plain function
// instantiations share this type.
template <class Record>
struct Field {
  std::string_view key;
  std::function<std::expected<void, std::string>(const Json&, Record&)> read;
};

// Words the alternatives by count: two names give "`a` or `b`", three give "one of `a`, `b`, `c`".
// With no names the text would end after "one of ".
std::string expected_list(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string text = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) text += fmt::format("{}`{}`", i > 0 ? ", " : "", names[i]);
  return text;
}

// Reads the fields of a struct record from its map form (keys matched
// exactly; each field once; unknown keys refused or skipped) or its sequence
// form (all fields, in order).
template <class Record, std::size_t N>
std::expected<Record, std::string> read_struct(const Json& value, std::string_view type,
                                               const std::array<Field<Record>, N>& fields, bool refuse_unknown) {
  Record record{};
  if (value.is_array()) {
    // The length must match exactly, because a position is all that ties an element to its field
    // here. `refuse_unknown` has no effect on this form.
    if (value.size() != N)
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), type, N));
    // Element i goes to row i, so reordering a table changes what callers' arrays mean.
    for (std::size_t i = 0; i < N; ++i)
      if (auto read = fields[i].read(value[i], record); !read) return std::unexpected(std::move(read).error());
    return record;
  }
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct {}", describe_json_value(value), type));
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = fields[i].key;
  // A `nlohmann::json` object iterates in sorted key order, not table order. If both `channel` and
  // `trusted_root` are bad, the `channel` error is the one reported.
  for (const auto& [key, member] : value.items()) {
    bool known = false;
    for (const Field<Record>& field : fields)
      if (field.key == key) {
        known = true;
        if (auto read = field.read(member, record); !read) return std::unexpected(std::move(read).error());
      }
    if (!known && refuse_unknown)
      return std::unexpected(fmt::format("unknown field `{}`, expected {}", key, expected_list(names)));
  }
  // Runs after the values were read, so a badly typed or refused unknown key is reported before a
  // missing one. Missing keys are then named in table order. Past this loop every row's setter has
  // run.
  for (const Field<Record>& field : fields)
    if (!value.contains(field.key)) return std::unexpected(fmt::format("missing field `{}`", field.key));
  return record;
}

// Checks only that the value is a string; an empty or relative path is accepted. The path keeps
// the string's full length, embedded NUL included, which is what lets `refuse_nul` find it later.
std::expected<std::filesystem::path, std::string> read_path(const Json& value) {
  if (!value.is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected path string", describe_json_value(value)));
  return std::filesystem::path(value.get<std::string>());
}

std::expected<distribution::Channel, std::string> read_channel(const Json& value) {
  auto choice = read_enumeration(value, kChannelSpec);
  if (!choice) return std::unexpected(std::move(choice).error());
  // The cast needs the names in `kChannelSpec` to stand in the order of the enumerators, since the
  // index becomes the enum value directly.
  return static_cast<distribution::Channel>(choice->index);
}

// Builds the table shared by the two records that differ only in the name and key of their source
// member. That member comes in as a pointer, while `trusted_root` and `channel` are named
// directly, so `Record` must have both. The row order is also the order of the array form.
template <class Record>
constexpr auto source_fields(RepositorySource Record::*source, std::string_view source_key) {
  return std::array<Field<Record>, 3>{{
      {source_key,
       [source](const Json& v, Record& r) -> std::expected<void, std::string> {
         auto read = read_repository_source(v);
         if (!read) return std::unexpected(std::move(read).error());
         r.*source = std::move(*read);
         return {};
       }},
      {"trusted_root",
       [](const Json& v, Record& r) -> std::expected<void, std::string> {
         auto read = read_path(v);
         if (!read) return std::unexpected(std::move(read).error());
         r.trusted_root = std::move(*read);
         return {};
       }},
      {"channel",
       [](const Json& v, Record& r) -> std::expected<void, std::string> {
         auto read = read_channel(v);
         if (!read) return std::unexpected(std::move(read).error());
         r.channel = *read;
         return {};
       }},
  }};
}

// The member is a template argument rather than a capture, so each instantiation is a plain
// function that fits `Field::read`.
template <std::string ApprovedProfile::*member>
std::expected<void, std::string> read_text_field(const Json& value, ApprovedProfile& record) {
  if (!value.is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", describe_json_value(value)));
  record.*member = value.get<std::string>();
  return {};
}

// The order must follow `CacheAction::Kind`, because the index found here is cast to it: "trim" is
// 2 in both.
constexpr std::array<std::string_view, 3> kCacheActionKinds = {"set_quota", "clear_quota", "trim"};
// Cast by index to `ReplacementRecord::Kind`, so "repair" must stay first.
constexpr std::array<std::string_view, 2> kReplacementKinds = {"repair", "upgrade"};
// No enum stands behind these: `read_dependency_change` compares the index with 0 for "set" and 1
// for "remove".
constexpr std::array<std::string_view, 2> kDependencyActions = {"set", "remove"};

// The tag of an internally tagged record, as an index into `kinds`.
std::expected<std::size_t, std::string> read_tag(const Json& value, const EnumSpec& kinds,
                                                 const std::string& key = "kind") {
  // `find` on a non-object just yields `end()`, so without this test an array or a string would be
  // reported as a missing tag.
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected internally tagged enum {}",
                                       describe_json_value(value), kinds.type_name));
  const auto tag = value.find(key);
  if (tag == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!tag->is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected variant identifier", describe_json_value(*tag)));
  auto kind = read_enumeration(*tag, kinds);
  if (!kind) return std::unexpected(std::move(kind).error());
  return kind->index;
}

// Expects an object, which `read_tag` has already established for its caller. An empty string
// counts as present.
std::expected<std::string, std::string> read_string_member(const Json& record, std::string_view key) {
  const auto field = record.find(std::string(key));
  if (field == record.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!field->is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", describe_json_value(*field)));
  return field->get<std::string>();
}

// For records without paths: the value is dropped and the error text becomes the refusal.
template <class T>
std::expected<void, RecordRefusal> discard(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read).error());
  return {};
}

// The operating system would cut a path at a NUL and act on what comes
// before it: the first path-like text of a read record that holds one is
// refused, by its key below the record.
struct PathText {
  std::string_view key;
  std::string_view text;
};
// Tests the entries in the order given and reports the first hit. The views are borrowed for the
// call only; the key is copied into the refusal.
std::expected<void, RecordRefusal> refuse_nul(std::initializer_list<PathText> paths) {
  for (const PathText& path : paths)
    if (path.text.find('\0') != std::string_view::npos) return std::unexpected(NulInPath{std::string(path.key)});
  return {};
}

// A local source's mirror directory; a URL is no path (the URL reader refuses NUL itself).
std::string_view mirror_path(const RepositorySource& source) {
  // The empty view for a URL holds no NUL, so `refuse_nul` passes it. The other view points into
  // `source`, which must outlive it.
  return source.kind == RepositorySource::Kind::Local ? std::string_view(source.location) : std::string_view();
}

}  // namespace

std::expected<RepositorySource, std::string> read_repository_source(const Json& value) {
  return distribution::repository::repository_source_from_json(value);
}

std::expected<SourceRecord, std::string> read_source_record(const Json& value) {
  // Built once on first use, with initialisation guarded by the language, and constant afterwards,
  // so concurrent calls can share it.
  static const auto fields = source_fields(&SourceRecord::repository, "repository");
  return read_struct(value, "Source", fields, false);
}

std::expected<RepositoryPreferences, std::string> read_repository_preferences(const Json& value) {
  static const auto fields = source_fields(&RepositoryPreferences::source, "source");
  return read_struct(value, "RepositoryPreferences", fields, true);
}

std::expected<CacheAction, std::string> read_cache_action(const Json& value) {
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected internally tagged enum CacheAction",
                                       describe_json_value(value)));
  const auto tag = value.find("kind");
  if (tag == value.end()) return std::unexpected(std::string("missing field `kind`"));
  const EnumSpec kinds{"CacheAction", kCacheActionKinds};
  if (!tag->is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected variant identifier", describe_json_value(*tag)));
  auto kind = read_enumeration(*tag, kinds);
  if (!kind) return std::unexpected(std::move(kind).error());
  CacheAction action{static_cast<CacheAction::Kind>(kind->index), 0};
  // Leaves before `bytes` is looked at: {"kind":"clear_quota","bytes":"x"} reads fine and yields
  // 0, while {"kind":"trim"} fails on the missing member.
  if (action.kind == CacheAction::Kind::clear_quota) return action;
  const auto bytes = value.find("bytes");
  if (bytes == value.end()) return std::unexpected(std::string("missing field `bytes`"));
  auto read = read_argument({"bytes", ArgKind::unsigned_integer}, *bytes, nullptr);
  if (!read) return std::unexpected(std::get<std::string>(std::move(read).error()));  // a number has no other refusal
  // The alternative taken here must match the `unsigned_integer` kind asked for above.
  action.bytes = std::get<std::uint64_t>(*read);
  return action;
}

std::expected<ReplacementRecord, std::string> read_replacement(const Json& value) {
  const EnumSpec kinds{"Replacement", kReplacementKinds};
  auto kind = read_tag(value, kinds);
  if (!kind) return std::unexpected(std::move(kind).error());
  ReplacementRecord replacement{static_cast<ReplacementRecord::Kind>(*kind), {}, {}};
  // A repair needs no further members; if given, they are ignored and both strings stay empty.
  if (replacement.kind == ReplacementRecord::Kind::repair) return replacement;
  auto release = read_string_member(value, "release_id");
  if (!release) return std::unexpected(std::move(release).error());
  auto sha = read_string_member(value, "expected_sha256");
  if (!sha) return std::unexpected(std::move(sha).error());
  replacement.release_id = std::move(*release);
  replacement.expected_sha256 = std::move(*sha);
  return replacement;
}

// Both the array and the object form are reduced to an action index and two raw values, so the
// conversion at the end is written once. Other JSON types are refused by `read_tag`.
std::expected<core::project::DependencyChange, std::string> read_dependency_change(const Json& value) {
  const EnumSpec actions{"DependencyChange", kDependencyActions};
  // The array form: the action, then the variant's fields in order.
  Json plugin;
  Json version;
  std::size_t action = 0;
  if (value.is_array()) {
    // Must come before `value[0]`, since indexing past the end of a const array is undefined.
    if (value.empty()) return std::unexpected(std::string("invalid length 0, expected variant identifier"));
    if (!value[0].is_string())
      return std::unexpected(fmt::format("invalid type: {}, expected variant identifier", describe_json_value(value[0])));
    auto tag = read_enumeration(value[0], actions);
    if (!tag) return std::unexpected(std::move(tag).error());
    action = tag->index;
    // "set" carries plugin and version, "remove" only the plugin. So ["remove","a","b"] has length
    // 3 where 2 is expected and is refused.
    const std::size_t fields = action == 0 ? 2 : 1;
    if (value.size() != fields + 1)
      return std::unexpected(fmt::format("invalid length {}, expected {} elements", value.size(), fields + 1));
    plugin = value[1];
    if (action == 0) version = value[2];
  } else {
    auto tag = read_tag(value, actions, "action");
    if (!tag) return std::unexpected(std::move(tag).error());
    action = *tag;
    // Indexing a const object with an absent key is undefined, so presence is tested first.
    if (!value.contains("plugin")) return std::unexpected(std::string("missing field `plugin`"));
    plugin = value["plugin"];
    if (action == 0) {
      if (!value.contains("version")) return std::unexpected(std::string("missing field `version`"));
      version = value["version"];
    }
  }
  if (!plugin.is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", describe_json_value(plugin)));
  // Returns before the version is converted, as it is still null for a removal.
  if (action == 1) return core::project::RemoveRequirement{plugin.get<std::string>()};
  // The range goes through the distribution library's own JSON value type first; either step can
  // fail, and only its message is passed on.
  auto content = distribution::json_value_from_nlohmann(version);
  if (!content) return std::unexpected(content.error().message());
  auto range = distribution::deserialize_version_range_from_content(*content);
  if (!range) return std::unexpected(range.error().message());
  return core::project::SetRequirement{plugin.get<std::string>(), std::move(*range)};
}

std::expected<ApprovedProfile, std::string> read_approved_profile(const Json& value) {
  static const std::array<Field<ApprovedProfile>, 2> fields{{
      {"id", read_text_field<&ApprovedProfile::id>},
      {"fingerprint", read_text_field<&ApprovedProfile::fingerprint>},
  }};
  return read_struct(value, "ApprovedProfile", fields, false);
}

std::expected<void, RecordRefusal> check_repository_source(const Json& value) {
  auto read = read_repository_source(value);
  if (!read) return std::unexpected(std::move(read).error());
  // The view points into `*read`, which lives until the function returns.
  return refuse_nul({{"path", mirror_path(*read)}});
}
std::expected<void, RecordRefusal> check_source_record(const Json& value) {
  auto read = read_source_record(value);
  if (!read) return std::unexpected(std::move(read).error());
  return refuse_nul(
      {{"repository.path", mirror_path(read->repository)}, {"trusted_root", read->trusted_root.native()}});
}
std::expected<void, RecordRefusal> check_repository_preferences(const Json& value) {
  auto read = read_repository_preferences(value);
  if (!read) return std::unexpected(std::move(read).error());
  return refuse_nul({{"source.path", mirror_path(read->source)}, {"trusted_root", read->trusted_root.native()}});
}
std::expected<void, RecordRefusal> check_cache_action(const Json& value) { return discard(read_cache_action(value)); }
std::expected<void, RecordRefusal> check_replacement(const Json& value) { return discard(read_replacement(value)); }
std::expected<void, RecordRefusal> check_dependency_change(const Json& value) {
  return discard(read_dependency_change(value));
}
std::expected<void, RecordRefusal> check_approved_profile(const Json& value) {
  return discard(read_approved_profile(value));
}
std::expected<void, RecordRefusal> check_download_request(const Json& value) {
  auto read = distribution::download_request_from_json(value);
  if (!read) return std::unexpected(std::move(read).error());
  // An https repository is a URL, so an empty view stands in for it and only a local directory is
  // tested. The trusted root is tested in both cases.
  return refuse_nul({{"repository", read->https ? std::string_view() : std::string_view(read->repository)},
                     {"trusted_root", read->trusted_root.native()}});
}

}  // namespace zoq::desktop
