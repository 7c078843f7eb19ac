/*
 * Tests how JSON text becomes typed records and enumerations, down to the exact wording of
 * refusals. Text goes through read_bounded_record, and two small helpers flatten a failed result
 * into a string that a test can compare whole. Accepted values are often written again, which pins
 * field order and what is left out. Local structs with their own JsonRecord descriptions exercise
 * the field options, and later tests push values parsed by nlohmann through the same decoder.
 */
#include "zoq/distribution/metadata/json_decode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/plugin/plugin_identifier.hpp"
#include "zoq/distribution/plugin/version_range.hpp"

namespace zoq::distribution {
namespace {

const std::string digest(64, 'a');

// Returns `decoded` on success, so an input that is wrongly accepted shows up as a plain mismatch.
// The limit of 1 << 20 is 1,048,576, far above the texts used here, so the size bound does not
// mask the failure under test.
template <class T>
std::string decode_failure(std::string_view text) {
  auto read = read_bounded_record<T>(text, 1 << 20);
  if (read) return "decoded";
  return read.error().display();
}

// The object form matches keys by name in any order, while the array form is positional: path,
// size, sha256. Both must give equal records, and writing follows the declared order.
TEST(JsonDecode, TargetObjectAndArrayForms) {
  auto target = read_bounded_record<Target>(R"({"sha256":")" + digest + R"(","size":3,"path":"a/b"})", 1000);
  ASSERT_TRUE(target) << target.error().display();
  EXPECT_EQ(*target, (Target{"a/b", 3, digest}));
  auto array = read_bounded_record<Target>(R"(["a/b",3,")" + digest + R"("])", 1000);
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *target);
  EXPECT_EQ(serialize_target(*target), R"({"path":"a/b","size":3,"sha256":")" + digest + R"("})");
}

TEST(JsonDecode, RecordFailureMessages) {
  struct Row {
    std::string text;
    std::string display;
  };
  // Keys are checked in sorted order, not text order: `aa` is reported before `zz`, and sha256
  // holding 1 before size holding `x`. Missing fields come last and follow declaration order, so
  // `{"path":"a"}` names size rather than sha256. Whether a number is an integer depends on its
  // spelling: `1.0`, `-0` and `1.5e3` count as floating point, and so does 18446744073709551616,
  // which is 2^64 and one past the u64 maximum.
  const std::vector<Row> rows = {
      {R"({"path":"a","size":1})", "distribution JSON: missing field `sha256`"},
      {R"({"path":"a"})", "distribution JSON: missing field `size`"},
      {R"({"path":"a","size":"x","sha256":1})", "distribution JSON: invalid type: integer `1`, expected a string"},
      {R"({"path":"a","size":1,"sha256":"x","zz":1,"aa":2})",
       "distribution JSON: unknown field `aa`, expected one of `path`, `size`, `sha256`"},
      {R"({"Path":"a"})", "distribution JSON: unknown field `Path`, expected one of `path`, `size`, `sha256`"},
      {R"({"zz":1})", "distribution JSON: unknown field `zz`, expected one of `path`, `size`, `sha256`"},
      {R"(["a",1])", "distribution JSON: invalid length 2, expected struct Target with 3 elements"},
      {R"(["a",1,"b",4])", "distribution JSON: invalid length 4, expected fewer elements in array"},
      {R"("a")", "distribution JSON: invalid type: string \"a\", expected struct Target"},
      {R"(null)", "distribution JSON: invalid type: null, expected struct Target"},
      {R"({"path":null,"size":1,"sha256":"x"})", "distribution JSON: invalid type: null, expected a string"},
      {R"({"path":"a","size":-1,"sha256":"x"})", "distribution JSON: invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","size":1.0,"sha256":"x"})",
       "distribution JSON: invalid type: floating point `1.0`, expected u64"},
      {R"({"path":"a","size":-0,"sha256":"x"})",
       "distribution JSON: invalid type: floating point `-0.0`, expected u64"},
      {R"({"path":"a","size":1.5e3,"sha256":"x"})",
       "distribution JSON: invalid type: floating point `1500.0`, expected u64"},
      {R"({"path":"a","size":1e16,"sha256":"x"})",
       "distribution JSON: invalid type: floating point `1e+16`, expected u64"},
      {R"({"path":"a","size":0.000015,"sha256":"x"})",
       "distribution JSON: invalid type: floating point `0.000015`, expected u64"},
      {R"({"path":"a","size":18446744073709551616,"sha256":"x"})",
       "distribution JSON: invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {R"({"path":"a","size":true,"sha256":"x"})", "distribution JSON: invalid type: boolean `true`, expected u64"},
      {R"({"path":["a"],"size":1,"sha256":"x"})", "distribution JSON: invalid type: sequence, expected a string"},
      {R"({"path":{},"size":1,"sha256":"x"})", "distribution JSON: invalid type: map, expected a string"},
      {"{\"path\":\"a\\\"b\\\\c\\u0001\xC3\xA9\",\"size\":[]}",
       "distribution JSON: invalid type: sequence, expected u64"},
  };
  for (const auto& row : rows) EXPECT_EQ(decode_failure<Target>(row.text), row.display) << row.text;
}

TEST(JsonDecode, FoundStringQuotesLikeADebugForm) {
  JsonValue value = JsonValue::string("a\"b\\c\x01\xC3\xA9");
  EXPECT_EQ(describe_json_found(value), "string \"a\\\"b\\\\c\\u{1}\xC3\xA9\"");
}

TEST(JsonDecode, FileEntryAndArchive) {
  const std::string entry = R"({"path":"bin/tool","size":5,"sha256":")" + digest + R"(","mode":493})";
  auto file = read_bounded_record<FileEntry>(entry, 1000);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->mode, 493u);
  EXPECT_EQ(write_compact_json(*file), entry);
  // 4294967296 is 2^32, one past the u32 maximum. It still fits a 64-bit integer, so the complaint
  // is about the value and not the type, unlike 2^64 in the Target rows.
  EXPECT_EQ(decode_failure<FileEntry>(R"({"path":"a","size":1,"sha256":"x","mode":4294967296})"),
            "distribution JSON: invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(decode_failure<FileEntry>(R"({"path":"a","size":1,"sha256":"x","mode":"0755"})"),
            "distribution JSON: invalid type: string \"0755\", expected u32");
  EXPECT_EQ(decode_failure<FileEntry>(R"({"zzz":1,"size":"1"})"),
            "distribution JSON: invalid type: string \"1\", expected u64");

  auto archive = read_bounded_record<Archive>(R"({"target":["a.zip",1,")" + digest + R"("],"format":"zip"})", 1000);
  ASSERT_TRUE(archive);
  EXPECT_EQ(write_compact_json(*archive), R"({"format":"zip","target":{"path":"a.zip","size":1,"sha256":")" + digest +
                                              R"("}})");
  EXPECT_EQ(decode_failure<Archive>(R"({"format":"ZIP"})"),
            "distribution JSON: unknown variant `ZIP`, expected `zip`");
  EXPECT_EQ(decode_failure<Archive>(R"(["zip"])"),
            "distribution JSON: invalid length 1, expected struct Archive with 2 elements");
}

// Gives the bare JsonError message, without the `distribution JSON:` prefix that display() adds.
// std::get throws if the error holds another alternative, so a failure of a different kind cannot
// pass as a JSON one.
template <class E>
std::string enum_failure(std::string_view text) {
  auto read = read_bounded_record<E>(text, 1000);
  if (read) return "decoded " + std::string(json_spelling(*read));
  return std::get<JsonError>(read.error().value()).message();
}

// The wording after `expected` depends on how many spellings exist: one stands alone, two are
// joined by `or`, and three or more become `one of` with a list. Matching is exact, so a different
// case or a hyphen for an underscore is refused.
TEST(JsonDecode, EnumerationForms) {
  EXPECT_EQ(enum_failure<Platform>(R"("Windows")"),
            "unknown variant `Windows`, expected one of `windows`, `linux`, `macos`");
  EXPECT_EQ(enum_failure<Architecture>(R"("x86-64")"), "unknown variant `x86-64`, expected `x86_64` or `aarch64`");
  EXPECT_EQ(enum_failure<Architecture>(R"("arm64")"), "unknown variant `arm64`, expected `x86_64` or `aarch64`");
  EXPECT_EQ(enum_failure<Configuration>(R"("release")"),
            "unknown variant `release`, expected one of `debug`, `dev`, `shipping`");
  EXPECT_EQ(enum_failure<StandardLibrary>(R"("libstdcpp")"),
            "unknown variant `libstdcpp`, expected one of `msvc-stl`, `libstdc++`, `libc++`");
  EXPECT_EQ(enum_failure<Product>(R"("zoq")"), "unknown variant `zoq`, expected `zoq-engine`");
  EXPECT_EQ(enum_failure<ContentKind>(R"("Sample")"), "unknown variant `Sample`, expected `sample` or `template`");
  EXPECT_EQ(enum_failure<PluginHost>(R"("Editor")"),
            "unknown variant `Editor`, expected one of `runtime`, `editor`, `editor-engine`, `asset-processor`, "
            "`headless`, `tool`");
  // An enumeration may also be an object whose single key is the spelling and whose value is null.
  // Zero or two keys are refused, as is a payload of 1, where the message calls the expected null
  // a unit.
  EXPECT_EQ(enum_failure<Platform>(R"({"macos":null})"), "decoded macos");
  EXPECT_EQ(enum_failure<Platform>(R"({"macos":1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(enum_failure<Platform>(R"({"macos":null,"linux":null})"),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(enum_failure<Platform>(R"({})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(enum_failure<Platform>(R"(null)"), "invalid type: null, expected string or map");
  EXPECT_EQ(enum_failure<Platform>(R"([])"), "invalid type: sequence, expected string or map");
  EXPECT_EQ(enum_failure<Channel>(R"("Stable")"),
            "unknown variant `Stable`, expected one of `stable`, `preview`, `candidate`, `nightly`");
  // runtime is 0, editor 1, editor-engine 2 and asset-processor 3. expect_round_trip below casts
  // table positions to enumerators, so list order and numeric values must agree.
  EXPECT_EQ(static_cast<int>(*read_bounded_record<PluginHost>(R"("asset-processor")", 100)), 3);
}

// Walks the spelling table by index and casts each index to the enumeration, so enumerators must
// be numbered from 0 in table order. A failed ASSERT_TRUE leaves only this helper, and the caller
// goes on with the next enumeration.
template <JsonEnumeration E>
void expect_round_trip() {
  for (std::size_t i = 0; i < JsonEnum<E>::spellings.size(); ++i) {
    const E value = static_cast<E>(i);
    for (auto text : {write_compact_json(value), write_pretty_json(value)}) {
      auto back = read_bounded_record<E>(text, 100);
      ASSERT_TRUE(back) << text;
      EXPECT_EQ(*back, value);
    }
  }
}

TEST(JsonDecode, EveryEnumerationValueRoundTrips) {
  expect_round_trip<Platform>();
  expect_round_trip<Architecture>();
  expect_round_trip<Configuration>();
  expect_round_trip<Channel>();
  expect_round_trip<CompilerId>();
  expect_round_trip<StandardLibrary>();
  expect_round_trip<Product>();
  expect_round_trip<ContentKind>();
  expect_round_trip<PluginHost>();
  expect_round_trip<Provenance>();
  EXPECT_EQ(write_compact_json(std::vector<PluginHost>{PluginHost::editor_engine, PluginHost::tool}),
            R"(["editor-engine","tool"])");
  auto hosts = read_bounded_record<std::vector<PluginHost>>(R"(["tool","tool"])", 100);
  ASSERT_TRUE(hosts);
  EXPECT_EQ(hosts->size(), 2u);  // duplicates are for validation to judge
}

// An optional key is unset by leaving it out. A null is a value of the wrong type, in the object
// form and the array form alike.
TEST(JsonDecode, OptionalKeysOnlyByAbsence) {
  auto empty = read_bounded_record<VersionRange>("{}", 100);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, VersionRange{});
  EXPECT_EQ(write_compact_json(*empty), "{}");
  EXPECT_EQ(decode_failure<VersionRange>(R"({"allow_prerelease":null})"),
            "distribution JSON: invalid type: null, expected a boolean");
  EXPECT_EQ(decode_failure<VersionRange>(R"({"exact":null})"), "distribution JSON: invalid type: null, expected a string");
  auto array = read_bounded_record<VersionRange>(R"([null])", 100);
  EXPECT_FALSE(array);
  // An array may stop early when the remaining fields are optional: here exact is given and the
  // other three keep their defaults.
  auto short_array = read_bounded_record<VersionRange>(R"(["1.0.0"])", 100);
  ASSERT_TRUE(short_array);
  EXPECT_EQ(short_array->exact->text(), "1.0.0");
  // Five elements for four fields. The surplus is reported ahead of the nulls, although a null is
  // refused by itself, as in `[null]` above.
  EXPECT_EQ(decode_failure<VersionRange>(R"(["1.0.0",null,null,null,null])"),
            "distribution JSON: invalid length 5, expected fewer elements in array");
  auto range = read_bounded_record<VersionRange>(R"({"max_exclusive":"2.0.0","allow_prerelease":true,"min_inclusive":"1.0.0-rc.1+b"})", 200);
  ASSERT_TRUE(range);
  EXPECT_EQ(write_compact_json(*range), R"({"min_inclusive":"1.0.0-rc.1+b","max_exclusive":"2.0.0","allow_prerelease":true})");
  EXPECT_EQ(decode_failure<VersionRange>(R"({"exact":"01.0.0"})"),
            "distribution JSON: invalid distribution metadata: invalid leading zero in major version number");
}

struct ProfilePluginLike {
  std::string id;
  PluginVersion version;
};

}  // namespace

// An explicit specialisation cannot be placed in the unnamed namespace nested inside
// zoq::distribution, so that namespace is closed above and reopened after the descriptions.
template <>
struct JsonRecord<ProfilePluginLike> {
  static constexpr std::string_view name = "ProfilePlugin";
  // Array order is the positional order when reading and the key order when writing. id is a plain
  // std::string, so it needs PluginIdentifierCodec to have the identifier rule applied, whereas
  // version names no codec.
  static constexpr std::array fields{
      required_field<&ProfilePluginLike::id, PluginIdentifierCodec>("id"),
      required_field<&ProfilePluginLike::version>("version"),
  };
};

struct ArgumentsLike {
  std::string project_id;
  std::optional<Channel> channel;
  std::vector<std::string> tags;
};

template <>
struct JsonRecord<ArgumentsLike> {
  static constexpr std::string_view name = "Arguments";
  // Keys not listed below are skipped instead of refused, so a missing projectId is reported even
  // when an unknown key is present.
  static constexpr UnknownFields unknown_fields = UnknownFields::ignore;
  // channel and tags differ in how nothing is written: an unset channel becomes `null`, while an
  // empty tags list drops its key. The codecs are spelled out because the write policy follows
  // them in the template argument list.
  static constexpr std::array fields{
      required_field<&ArgumentsLike::project_id>("projectId"),
      optional_field<&ArgumentsLike::channel, JsonCodec<Channel>, WhenAbsent::write_null>("channel"),
      defaulted_field<&ArgumentsLike::tags, JsonCodec<std::vector<std::string>>, WhenEmpty::omit>("tags"),
  };
};

namespace {

TEST(JsonDecode, RuleFieldsCarryTheRuleDisplay) {
  EXPECT_EQ(decode_failure<ProfilePluginLike>(R"({"id":"a.b","version":"1.0.0"})"),
            "distribution JSON: invalid distribution metadata: invalid plugin identifier: a.b");
  EXPECT_EQ(decode_failure<ProfilePluginLike>(R"({"id":7})"), "distribution JSON: invalid type: integer `7`, expected a string");
  auto ok = read_bounded_record<ProfilePluginLike>(R"(["a.b.c","1.2.3-rc.1+build.5"])", 100);
  ASSERT_TRUE(ok);
  EXPECT_EQ(write_compact_json(*ok), R"({"id":"a.b.c","version":"1.2.3-rc.1+build.5"})");
}

TEST(JsonDecode, CommandArgumentStyleRecords) {
  auto args = read_bounded_record<ArgumentsLike>(R"({"projectId":"p","extra":1,"channel":{"nightly":null}})", 200);
  ASSERT_TRUE(args) << args.error().display();
  EXPECT_EQ(args->channel, Channel::nightly);
  EXPECT_EQ(write_compact_json(*args), R"({"projectId":"p","channel":"nightly"})");
  args->channel.reset();
  args->tags = {"x"};
  EXPECT_EQ(write_compact_json(*args), R"({"projectId":"p","channel":null,"tags":["x"]})");
  EXPECT_EQ(decode_failure<ArgumentsLike>(R"({"extra":1})"), "distribution JSON: missing field `projectId`");
}

}  // namespace
}  // namespace zoq::distribution

#include <functional>

#include "zoq/distribution/install/download_intent.hpp"
#include "zoq/distribution/metadata/json_value_conversion.hpp"

namespace zoq::distribution {
namespace {

// A parsed value may be nested as deep as its text: past the stored reader's
// limit it is refused, never followed down the stack.
TEST(JsonDecode, ParsedValuesNestedPastTheStoredLimitAreRefused) {
  const auto arrays = [](std::size_t levels) {
    return nlohmann::json::parse(std::string(levels, '[') + std::string(levels, ']'));
  };
  const auto objects = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
    return nlohmann::json::parse(text + "1" + std::string(levels, '}'));
  };
  using Maker = std::function<nlohmann::json(std::size_t)>;
  for (const Maker& make : {Maker(arrays), Maker(objects)}) {
    // 128 levels are the most accepted and 129 the first refused, for arrays and objects alike.
    // 20000 checks that refusal also holds far beyond the limit.
    EXPECT_TRUE(json_value_from_nlohmann(make(128)));
    for (const std::size_t levels : {129u, 20000u}) {
      const auto refused = json_value_from_nlohmann(make(levels));
      ASSERT_FALSE(refused) << levels;
      EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
    }
  }
  EXPECT_TRUE(json_nesting_within(nlohmann::json(1), 0));
  EXPECT_FALSE(json_nesting_within(nlohmann::json::array(), 0));
  nlohmann::json request = {{"repository", "/m"}, {"https", false}, {"trusted_root", "/r"}, {"channel", "stable"},
                            {"release", "zoq-1.2.3"}};
  request["components"] = arrays(20000);
  EXPECT_EQ(download_request_from_json(request).error(), "recursion limit exceeded");
}

// Runs the same text through the bounded reader and through nlohmann followed by
// json_value_from_nlohmann. Both must agree on acceptance, value and message. The first route
// wraps its JsonError in a larger error type, hence std::get on that side only.
TEST(JsonDecode, ParsedArgumentsDecodeLikeDocuments) {
  const std::vector<std::string> texts = {
      R"({"min_inclusive":"1.0.0","allow_prerelease":true})", R"({"exact":"1.0.0","zz":1})",
      R"({"exact":"x"})", R"({"allow_prerelease":1})", R"(["1.0.0",null])", R"({"max_exclusive":-1})"};
  for (const auto& text : texts) {
    auto strict = read_bounded_record<VersionRange>(text, 1000);
    auto loose = decode_json<VersionRange>(json_value_from_nlohmann(nlohmann::json::parse(text)).value());
    // This must be an ASSERT: the branches below read both results according to strict alone.
    ASSERT_EQ(strict.has_value(), loose.has_value()) << text;
    if (strict) {
      EXPECT_EQ(*strict, *loose);
    } else {
      EXPECT_EQ(std::get<JsonError>(strict.error().value()).message(), loose.error().message()) << text;
    }
  }
  auto channel = decode_json<Channel>(json_value_from_nlohmann(nlohmann::json{{"preview", nullptr}}).value());
  ASSERT_TRUE(channel);
  EXPECT_EQ(*channel, Channel::preview);
}

TEST(JsonDecode, EveryPrefixAndByteFlipFailsCleanly) {
  const std::string digest(64, 'c');
  const std::string text = R"({"format":"zip","target":{"path":"a/b.zip","size":12,"sha256":")" + digest + R"("}})";
  ASSERT_TRUE(read_bounded_record<Archive>(text, 1000));
  // Stops short of the full length, so each prefix lacks at least the closing brace; n = 0 is the
  // empty text.
  for (std::size_t n = 0; n < text.size(); ++n) {
    EXPECT_FALSE(read_bounded_record<Archive>(text.substr(0, n), 1000)) << n;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // 0x01 changes a byte to its neighbour, 0x20 swaps the case of an ASCII letter, and 0x80 turns
    // an ASCII byte into one that is not valid UTF-8 by itself.
    for (unsigned char bit : {0x01, 0x20, 0x80}) {
      std::string flipped = text;
      flipped[i] = static_cast<char>(flipped[i] ^ bit);
      auto read = read_bounded_record<Archive>(flipped, 1000);
      // Some flips still leave a well-formed document, for example `c` to `b` in the digest with
      // 0x01, so success is allowed and only a failure is checked, for a non-empty message.
      if (!read) {
        EXPECT_FALSE(read.error().display().empty());
      }
    }
  }
}

}  // namespace
}  // namespace zoq::distribution

namespace zoq::distribution {
namespace {
struct Gap {
  std::string a;
  std::vector<std::string> b;
  std::string c;
  std::vector<std::string> d;
};
}  // namespace

template <>
struct JsonRecord<Gap> {
  static constexpr std::string_view name = "Gap";
  // b and d both default to an empty list when absent and differ only in writing: an empty b is
  // written as `[]`, an empty d is left out.
  static constexpr std::array fields{
      required_field<&Gap::a>("a"),
      defaulted_field<&Gap::b>("b"),
      required_field<&Gap::c>("c"),
      defaulted_field<&Gap::d, JsonCodec<std::vector<std::string>>, WhenEmpty::omit>("d"),
  };
};

namespace {

TEST(JsonDecode, ArrayFormReportsTheKeyPositionAfterADefault) {
  // One element read, but the first required key without one is at position 2.
  EXPECT_EQ(decode_failure<Gap>(R"(["x"])"), "distribution JSON: invalid length 2, expected struct Gap with 4 elements");
  EXPECT_EQ(decode_failure<Gap>(R"([])"), "distribution JSON: invalid length 0, expected struct Gap with 4 elements");
  // Only the trailing d may be missing from the array form; b has to be given, even empty, to
  // reach c.
  auto three = read_bounded_record<Gap>(R"(["x",[],"z"])", 100);
  ASSERT_TRUE(three);
  EXPECT_TRUE(three->d.empty());
  EXPECT_EQ(write_compact_json(*three), R"({"a":"x","b":[],"c":"z"})");
  EXPECT_EQ(decode_failure<Gap>(R"({"a":"x"})"), "distribution JSON: missing field `c`");
  EXPECT_EQ(decode_failure<Gap>(R"({"a":"x","c":"z","b":null})"),
            "distribution JSON: invalid type: null, expected a sequence");
  EXPECT_EQ(decode_failure<Gap>(R"({"a":"x","c":"z","e":1})"),
            "distribution JSON: unknown field `e`, expected one of `a`, `b`, `c`, `d`");
}

}  // namespace
}  // namespace zoq::distribution
