/*
 * Checks how build manifests are validated, written, read back and compared. Tests start from a
 * fixture manifest that passes validation, alter it, and compare the displayed result with exact
 * text, so a changed message or a changed order of checks shows up as a failure. The validation
 * cases alter the object itself, while the decoding cases edit the compact text that the
 * serializer produced. Those edits look for literal fragments, so they depend on the writer's key
 * order and spacing.
 */
#include "zoq/distribution/release/build_manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zoq/testing/release_fixtures.hpp"

namespace zoq::distribution {
namespace {

using testing::valid_build_manifest;

// Success becomes "ok", so one string comparison covers both results and a failed expectation
// prints the message that was actually returned.
std::string outcome(const std::expected<void, DistributionError>& result) {
  return result ? "ok" : result.error().display();
}

// `message` holds only the part after the common prefix, which the loop puts in front.
struct RuleCase {
  const char* name;
  std::function<void(BuildManifest&)> mutate;
  std::string message;
};

TEST(BuildManifest, EachRuleReportsItsMessage) {
  const std::string invalid = "invalid distribution metadata: ";
  const std::vector<RuleCase> cases = {
      {"schema", [](auto& b) { b.schema_version = 2; }, "unsupported build schema or C++ standard"},
      {"standard", [](auto& b) { b.abi.cxx_standard = 20; }, "unsupported build schema or C++ standard"},
      {"build id", [](auto& b) { b.build_id = "Zoq"; }, "invalid identifier: Zoq"},
      {"abi id", [](auto& b) { b.abi.id = "-abi"; }, "invalid identifier: -abi"},
      {"version", [](auto& b) { b.version = "1.2"; }, "version must have three uint32 components"},
      {"revision upper", [](auto& b) { b.revision[3] = 'A'; }, "invalid Git revision"},
      {"revision short", [](auto& b) { b.revision.pop_back(); }, "invalid Git revision"},
      {"revision long", [](auto& b) { b.revision += "a"; }, "invalid Git revision"},
      {"compiler version", [](auto& b) { b.compiler.version = std::string(129, 'x'); },
       "invalid descriptive string length"},
      {"runtime", [](auto& b) { b.abi.runtime.clear(); }, "invalid descriptive string length"},
      {"too many features",
       [](auto& b) {
         // The fixture's features go first, so the list holds just the 129 distinct names f0 to
         // f128 and the count is the only thing that can be wrong with it.
         b.features.clear();
         for (int i = 0; i < 129; ++i) b.features.push_back("f" + std::to_string(i));
       },
       "too many items"},
      {"duplicate before identifier", [](auto& b) { b.features = {"a", "a", "Z"}; }, "duplicate list item"},
      {"smallest bad feature", [](auto& b) { b.features = {"b!", "A"}; }, "invalid identifier: A"},
      {"too many entry points before entries",
       [](auto& b) {
         // Empty paths and components would be refused one by one, so getting the count message
         // shows that the count is checked before the entries are examined.
         for (int i = 0; i < 129; ++i) b.entry_points["E" + std::to_string(i)] = {"", ""};
       },
       "too many entry points"},
      {"entry name", [](auto& b) { b.entry_points["Bad"] = {"bin/x", "runtime"}; }, "invalid identifier: Bad"},
      {"entry component", [](auto& b) { b.entry_points["tool"] = {"bin/x", "Runtime"}; },
       "invalid identifier: Runtime"},
      {"entry path", [](auto& b) { b.entry_points["tool"] = {"bin/../x", "runtime"}; },
       "unsafe relative path: bin/../x"},
      {"folded path", [](auto& b) { b.entry_points["tool"] = {"ZOQEDITOR", "runtime"}; },
       "duplicate entry point path"},
  };
  // If the untouched fixture failed, the cases below could fail for reasons other than their
  // mutation, so the test stops here.
  ASSERT_EQ(outcome(validate_build_manifest(valid_build_manifest())), "ok");
  for (const auto& c : cases) {
    // A fresh manifest for each case keeps one mutation from hiding behind an earlier one.
    auto build = valid_build_manifest();
    c.mutate(build);
    EXPECT_EQ(outcome(validate_build_manifest(build)), invalid + c.message) << c.name;
  }
}

TEST(BuildManifest, AcceptedEdges) {
  auto build = valid_build_manifest();
  build.features.clear();
  build.entry_points.clear();
  build.dirty = true;
  build.compiler.version = "";
  // Each pass adds one character of two UTF-8 bytes, giving 128 characters in 256 bytes. This
  // passes while 129 ASCII letters are refused, so the length rule counts characters, not bytes.
  for (int i = 0; i < 128; ++i) build.compiler.version += "\xC3\xA9";
  EXPECT_EQ(outcome(validate_build_manifest(build)), "ok");
  build = valid_build_manifest();
  // Differs from the fixture's "zoqEditor" by its last character as well as by case. Only whole
  // paths that are equal after folding collide, as "ZOQEDITOR" does above.
  build.entry_points["tool"] = {"ZoqEditor2", "runtime"};
  EXPECT_EQ(outcome(validate_build_manifest(build)), "ok");
}

TEST(BuildManifest, ReadsWrittenTextBackEqual) {
  const auto build = valid_build_manifest();
  const auto compact = serialize_build_manifest(build);
  const auto pretty = serialize_build_manifest_pretty(build);
  for (const auto& text : {compact, pretty}) {
    auto read = read_build_manifest(text);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(*read, build);
    // Writing the manifest again gives the compact text whichever layout it was read from.
    EXPECT_EQ(serialize_build_manifest(*read), compact);
  }
  EXPECT_EQ(compact.find_first_of("\n"), std::string::npos);
  // The search starts at the last character, so this rules out a trailing newline and allows those
  // inside.
  EXPECT_EQ(pretty.find('\n', pretty.size() - 1), std::string::npos);
  EXPECT_TRUE(compact.starts_with(R"({"schema_version":1,"kind":"build","product":"zoq-engine","build_id":"zoq-1.2.3")"));
  // Features keep their listed order; sorting them would put "package-object-leases" before
  // "vulkan".
  EXPECT_NE(compact.find(R"("features":["vulkan","package-object-leases"],"entry_points":{"editor":{"path":"zoqEditor","component":"runtime"},"player")"),
            std::string::npos);
}

TEST(BuildManifest, DecodingFailures) {
  const auto text = serialize_build_manifest(valid_build_manifest());
  // Edits the first match in a copy of the valid text. `from` must occur: a miss passes npos to
  // `std::string::replace`, which throws.
  auto replace = [&](std::string_view from, std::string_view to) {
    auto copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  // In the last case "editor" gets an empty array and its old object moves to a new key "x", so
  // the text stays well-formed JSON and only the entry's shape is wrong.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replace(R"("kind":"build")", R"("kind":"Build")"), "distribution JSON: unknown variant `Build`, expected `build`"},
      {replace(R"("dirty":false)", R"("dirty":"true")"),
       "distribution JSON: invalid type: string \"true\", expected a boolean"},
      {replace(R"("features":["vulkan","package-object-leases"],)", ""), "distribution JSON: missing field `features`"},
      {"[1]",
       "distribution JSON: invalid length 1, expected struct BuildManifest with 14 elements"},
      {replace(R"("entry_points":{"editor")", R"("entry_points":{"editor":[],"x")"),
       "distribution JSON: invalid length 0, expected struct EntryPoint with 2 elements"},
  };
  for (const auto& [input, message] : cases) {
    auto read = read_build_manifest(input);
    ASSERT_FALSE(read) << input;
    EXPECT_EQ(read.error().display(), message) << input;
  }
}

TEST(BuildManifest, SizeLimitIsInclusive) {
  auto text = serialize_build_manifest(valid_build_manifest());
  // Spaces after the value don't change what is decoded, so only the size can decide the result.
  text.append(build_manifest_size_limit - text.size(), ' ');
  EXPECT_TRUE(read_build_manifest(text));
  text.push_back(' ');
  auto read = read_build_manifest(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(), "invalid distribution metadata: metadata size limit exceeded");
}

TEST(BuildManifest, Comparisons) {
  const auto build = valid_build_manifest();
  auto other = build;
  other.abi.runtime = "GLIBC 2.36";
  EXPECT_FALSE(abi_eq(build.abi, other.abi));
  EXPECT_TRUE(abi_eq(build.abi, build.abi));
  EXPECT_NE(build, other);
  other = build;
  // The same features in another order make a different manifest.
  std::swap(other.features[0], other.features[1]);
  EXPECT_NE(build, other);
  other = build;
  other.dirty = true;
  EXPECT_NE(build, other);
  other = build;
  // "editor" already exists in the fixture, so this changes its component and adds no entry.
  other.entry_points["editor"].component = "editor";
  EXPECT_NE(build, other);
}

}  // namespace
}  // namespace zoq::distribution
