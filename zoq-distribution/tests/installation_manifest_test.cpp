/*
 * Pins down how installation receipts are written, read, validated and compared with a release.
 * Golden files fix the exact bytes, and reading those bytes must give back the same record.
 * Reading fails in two ways: text of the wrong shape gives a JSON error, and a well-formed receipt
 * that breaks a rule, or text over the size limit, gives a metadata error. The failure tests start
 * from a valid receipt and change it, and comparison with the release is tested last as a separate
 * step after validation.
 */
#include "zoq/distribution/release/installation_manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/outcome.hpp"

namespace zoq::distribution {
namespace {

using testing::valid_installation_manifest;
using testing::valid_release_manifest;
using testing::valid_release_target;

using testing::outcome;

// The writers append to the string they are given, so these two helpers start from an empty one.
// Writing does not validate, which lets the rule tests write out broken receipts and hand them to
// the reader.
std::string pretty(const InstallationManifest& installation) {
  std::string text;
  serialize_installation_manifest_pretty(installation, text);
  return text;
}

std::string compact(const InstallationManifest& installation) {
  std::string text;
  serialize_installation_manifest(installation, text);
  return text;
}

std::string golden(std::string_view name) {
  return zoq::testing::read_file(std::filesystem::path(ZOQ_SOURCE_DIR) / "zoq-distribution/tests/golden" / name);
}

// The receipts of the golden files, spelled out here rather than taken from
// the shared fixtures so that a fixture change cannot move the golden bytes.
InstallationManifest golden_receipt(bool bare) {
  // The full receipt fills in the optional parts. The bare one leaves features and entry points
  // empty, and it takes the other value for the dirty flag, the compiler and the provenance, so
  // the two golden files together cover both.
  InstallationManifest r;
  r.schema_version = 1;
  r.installation_id = "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c";
  r.release_id = "zoq-1.2.3";
  r.release_manifest = {"releases/zoq-1.2.3/release.json", 4096, std::string(64, 'a')};
  // Replaces each odd position, turning 64 times a into abab and so on: 32 of each letter and
  // still a well-formed digest.
  for (std::size_t i = 1; i < 64; i += 2) r.release_manifest.sha256[i] = 'b';
  auto& b = r.build;
  b.schema_version = 1;
  b.build_id = "zoq-1.2.3";
  b.version = "1.2.3";
  b.revision = "0123456789abcdef0123456789abcdef01234567";
  b.dirty = bare;
  b.platform = Platform::linux_;
  b.architecture = Architecture::x86_64;
  b.configuration = Configuration::shipping;
  b.compiler = bare ? Compiler{CompilerId::clang, "16.0.6"} : Compiler{CompilerId::gcc, "12.2.0"};
  // The bare text mixes characters that JSON must escape (quotes, a backslash, a tab and a control
  // character) with two that may stay as they are, the slash and a two-byte UTF-8 letter. The
  // golden file fixes how each one is written.
  b.abi = {"linux-x86_64-gcc", 23, StandardLibrary::libstdcxx, bare ? "glibc \"2.36\" \\ / \xc3\xa9\t\x01" : "glibc 2.36"};
  if (!bare) {
    b.features = {"vulkan", "package-object-leases"};
    b.entry_points = {{"player", {"zoqPlayer", "runtime"}}, {"editor", {"zoqEditor", "runtime"}}};
  }
  r.binary_directory = "bin";
  r.components = bare ? std::vector<std::string>{"runtime"} : std::vector<std::string>{"runtime", "samples"};
  r.provenance = bare ? Provenance::explicit_local : Provenance::trusted_tuf;
  r.ownership = Ownership::managed;
  return r;
}

TEST(InstallationManifest, PrettyTextIsTheGoldenFile) {
  for (const auto& [file, bare] : {std::pair{"installation_manifest.json", false},
                                   std::pair{"installation_manifest_bare.json", true}}) {
    const auto receipt = golden_receipt(bare);
    const std::string expected = golden(file);
    EXPECT_EQ(pretty(receipt), expected) << file;
    ASSERT_FALSE(expected.empty());
    // The text ends at the closing brace, with no newline after it.
    EXPECT_EQ(expected.back(), '}') << file;

    const auto read = read_installation_manifest(expected);
    ASSERT_EQ(outcome(read), "ok") << file;
    EXPECT_EQ(*read, receipt) << file;

    // The compact text has the same members in the same order.
    EXPECT_EQ(compact(receipt), nlohmann::ordered_json::parse(expected).dump()) << file;
  }
  const std::string bare = golden("installation_manifest_bare.json");
  // Empty lists and objects stay on one line in the pretty text instead of opening and closing on
  // separate lines.
  EXPECT_NE(bare.find("\n    \"features\": [],\n    \"entry_points\": {}\n  },\n"), std::string::npos);
}

TEST(InstallationManifest, WritersAppendAndRoundTrip) {
  const auto receipt = valid_installation_manifest();
  const std::string prefix = "prefix";
  // The text already in the string must survive, and what follows must equal a write into an empty
  // string. A writer that cleared its output would fail here.
  std::string out = prefix;
  serialize_installation_manifest_pretty(receipt, out);
  EXPECT_EQ(out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(out.substr(prefix.size()), pretty(receipt));
  out = prefix;
  serialize_installation_manifest(receipt, out);
  EXPECT_EQ(out.substr(0, prefix.size()), prefix);
  EXPECT_EQ(out.substr(prefix.size()), compact(receipt));
  // Ordered JSON keeps the members as they were read, so this compares their order as well as
  // their values.
  EXPECT_EQ(compact(receipt), nlohmann::ordered_json::parse(pretty(receipt)).dump());

  for (const auto& text : {pretty(receipt), compact(receipt)}) {
    const auto read = read_installation_manifest(text);
    ASSERT_EQ(outcome(read), "ok");
    EXPECT_EQ(*read, receipt);
    EXPECT_EQ(pretty(*read), pretty(receipt));
  }

  // Other key order and whitespace read as the same record and write the one
  // text (nlohmann's plain json sorts keys).
  const auto reordered = nlohmann::json::parse(golden("installation_manifest.json")).dump(4);
  const auto read = read_installation_manifest(reordered);
  ASSERT_EQ(outcome(read), "ok");
  EXPECT_EQ(pretty(*read), golden("installation_manifest.json"));
}

// A receipt may also be an array of its 11 values in member order. The release target inside it
// can be an array too, while the build here stays an object, so both forms can be mixed in one
// text.
TEST(InstallationManifest, ArrayFormAndSizeLimit) {
  const auto receipt = valid_installation_manifest();
  const auto& t = receipt.release_manifest;
  const auto array_text = fmt::format(R"([1,"installation","zoq-engine","{}","{}",["{}",{},"{}"],{},"bin",)"
                                      R"(["runtime","samples"],"trusted-tuf","managed"])",
                                      receipt.installation_id, receipt.release_id, t.path, t.size, t.sha256,
                                      serialize_build_manifest(receipt.build));
  const auto read = read_installation_manifest(array_text);
  ASSERT_EQ(outcome(read), "ok");
  EXPECT_EQ(*read, receipt);
  // Cuts at the last comma, which drops the ownership value, and closes the array again. That
  // leaves 10 elements, and the error names both numbers.
  const auto ten = array_text.substr(0, array_text.rfind(',')) + "]";
  EXPECT_EQ(outcome(read_installation_manifest(ten)),
            "distribution JSON: invalid length 10, expected struct InstallationManifest with 11 elements");

  // Trailing spaces are valid JSON, so padding changes nothing but the length. A text exactly at
  // the limit is read; one more byte is refused with a metadata error, not a JSON one.
  const auto text = pretty(receipt);
  EXPECT_EQ(outcome(read_installation_manifest(text + std::string(installation_manifest_size_limit - text.size(), ' '))),
            "ok");
  EXPECT_EQ(outcome(read_installation_manifest(text + std::string(installation_manifest_size_limit + 1 - text.size(), ' '))),
            "invalid distribution metadata: metadata size limit exceeded");
}

TEST(InstallationManifest, DecodingFailures) {
  const auto text = compact(valid_installation_manifest());
  // Changes the first occurrence only. The text to replace must be present, since a failed find
  // would make replace throw.
  auto replace = [&](std::string_view from, std::string_view to) {
    auto copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  // The build inside the receipt has its own kind and schema_version, so those replacements match
  // enough text to hit the intended one. In the null case the old UUID becomes the value of an
  // extra key x, and the null is reported before that unknown key. The last number is 2 to the
  // power 32, one more than fits in 32 bits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replace(R"("ownership":"managed")", R"("ownership":"external")"),
       "unknown variant `external`, expected `managed`"},
      {replace(R"("provenance":"trusted-tuf")", R"("provenance":"Trusted-TUF")"),
       "unknown variant `Trusted-TUF`, expected `trusted-tuf` or `explicit-local`"},
      {replace(R"("kind":"installation")", R"("kind":"Installation")"),
       "unknown variant `Installation`, expected `installation`"},
      {replace(R"("kind":"build")", R"("kind":"installation")"), "unknown variant `installation`, expected `build`"},
      {replace(R"("installation_id":)", R"("installation_id":null,"x":)"),
       "invalid type: null, expected a string"},
      {replace(R"("ownership":"managed")", R"("owner":"managed")"),
       "unknown field `owner`, expected one of `schema_version`, `kind`, `product`, `installation_id`, `release_id`, "
       "`release_manifest`, `build`, `binary_directory`, `components`, `provenance`, `ownership`"},
      {replace(R"(,"ownership":"managed")", ""), "missing field `ownership`"},
      {replace(R"("schema_version":1,"kind":"installation")", R"("schema_version":4294967296,"kind":"installation")"),
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [input, message] : cases) {
    const auto read = read_installation_manifest(input);
    ASSERT_FALSE(read) << input;
    // The kind shows that decoding failed, before the rules for a valid receipt were applied.
    EXPECT_EQ(read.error().kind(), DistributionError::Kind::Json) << input;
    EXPECT_EQ(read.error().display(), "distribution JSON: " + message) << input;
  }
}

TEST(InstallationManifest, EveryPrefixAndByteFlipIsAnErrorValueOrAReceipt) {
  const std::string text = golden("installation_manifest.json");
  // The closing brace is the last byte, so any shorter text is incomplete, including the empty
  // one.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(read_installation_manifest(text.substr(0, length))) << length;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The golden text is plain ASCII. Mask 0x01 gives a neighbouring character, 0x20 swaps the
    // case of a letter, and 0x80 leaves a lone byte that is not valid UTF-8.
    for (const unsigned char mask : {0x01, 0x20, 0x80}) {
      auto flipped = text;
      flipped[i] = static_cast<char>(static_cast<unsigned char>(flipped[i]) ^ mask);
      const auto read = read_installation_manifest(flipped);
      // A flip inside a free text can leave a valid receipt; it must then
      // survive its own writer.
      if (!read) continue;
      // Whatever the reader accepts, the writer must be able to write so that it reads back equal,
      // even when the flip changed the meaning of a field.
      const auto back = read_installation_manifest(pretty(*read));
      ASSERT_EQ(outcome(back), "ok") << i;
      EXPECT_EQ(*back, *read) << i;
    }
  }
}

// The message is the part after the common prefix for metadata errors, which the loop adds.
struct RuleCase {
  const char* name;
  std::function<void(InstallationManifest&)> mutate;
  std::string message;
};

TEST(InstallationManifest, EachRuleReportsItsMessage) {
  const std::string canonical = "installation UUID must be canonical and nonzero";
  // Several entries break more than one rule to fix the order of the checks: schema before UUID,
  // UUID before release id, and the number of components before duplicates. The UUID cases show
  // two steps: text that is no UUID at all is invalid, while other spellings of a real one, such
  // as upper case, braces or the urn form, parse but are not canonical.
  const std::vector<RuleCase> cases = {
      {"schema 2", [](auto& r) { r.schema_version = 2; }, "unsupported installation schema"},
      {"schema before the rest", [](auto& r) { r.schema_version = 0; r.installation_id = "not-a-uuid"; r.components.clear(); },
       "unsupported installation schema"},
      {"no UUID", [](auto& r) { r.installation_id = "installation-1"; }, "invalid installation UUID"},
      {"empty UUID", [](auto& r) { r.installation_id.clear(); }, "invalid installation UUID"},
      {"not hex", [](auto& r) { r.installation_id.back() = 'g'; }, "invalid installation UUID"},
      {"upper case", [](auto& r) { r.installation_id = "3F2B8C1E-9D4A-4E6B-8A7C-5D1E0F2A3B4C"; }, canonical},
      {"one upper-case digit", [](auto& r) { r.installation_id[0] = 'F'; }, canonical},
      {"nil", [](auto& r) { r.installation_id = "00000000-0000-0000-0000-000000000000"; }, canonical},
      {"simple form", [](auto& r) { r.installation_id = "3f2b8c1e9d4a4e6b8a7c5d1e0f2a3b4c"; }, canonical},
      {"braced", [](auto& r) { r.installation_id = "{3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c}"; }, canonical},
      {"urn", [](auto& r) { r.installation_id = "urn:uuid:3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c"; }, canonical},
      {"UUID before release id", [](auto& r) { r.installation_id = "not-a-uuid"; r.release_id = "X"; },
       "invalid installation UUID"},
      {"release id", [](auto& r) { r.release_id = "Zoq-1.2.3"; }, "invalid identifier: Zoq-1.2.3"},
      {"target path", [](auto& r) { r.release_manifest.path = "/release.json"; }, "unsafe relative path: /release.json"},
      {"target digest", [](auto& r) { r.release_manifest.sha256.pop_back(); }, "invalid target size or SHA-256"},
      {"target size", [](auto& r) { r.release_manifest.size = 9007199254740992ull; }, "invalid target size or SHA-256"},
      {"build", [](auto& r) { r.build.abi.cxx_standard = 20; }, "unsupported build schema or C++ standard"},
      {"build entry point", [](auto& r) { r.build.entry_points["tool"] = {"ZOQEDITOR", "runtime"}; },
       "duplicate entry point path"},
      {"binary directory", [](auto& r) { r.binary_directory = "bin/../x"; }, "unsafe relative path: bin/../x"},
      {"binary directory length", [](auto& r) { r.binary_directory = std::string(1025, 'b'); }, "invalid path length"},
      {"no components", [](auto& r) { r.components.clear(); }, "empty installation component set"},
      {"repeated component", [](auto& r) { r.components.push_back("runtime"); }, "duplicate list item"},
      {"129 components",
       [](auto& r) {
         // The names c0 to c128 are all different, so the number of components is the only thing
         // wrong. The next case repeats one name 129 times and must still be refused for the
         // number.
         r.components.clear();
         for (int i = 0; i < 129; ++i) r.components.push_back(fmt::format("c{}", i));
       },
       "too many items"},
      {"too many before duplicates", [](auto& r) { r.components.assign(129, "runtime"); }, "too many items"},
      {"smallest bad id", [](auto& r) { r.components = {"runtime", "b!", "A"}; }, "invalid identifier: A"},
  };
  // The unchanged receipt has to pass first; otherwise the failures below would prove nothing
  // about their own change.
  ASSERT_EQ(outcome(read_installation_manifest(pretty(valid_installation_manifest()))), "ok");
  for (const auto& c : cases) {
    auto receipt = valid_installation_manifest();
    c.mutate(receipt);
    const auto read = read_installation_manifest(pretty(receipt));
    EXPECT_EQ(outcome(read), "invalid distribution metadata: " + c.message) << c.name;
    // Reading a receipt and validating it in memory must give the same outcome, so neither path
    // can skip a rule.
    EXPECT_EQ(outcome(validate_installation_manifest(receipt)), outcome(read)) << c.name;
  }

  // 128 distinct components are the most a receipt may list.
  auto receipt = valid_installation_manifest();
  // Together with the case of 129 above, this fixes the limit from both sides.
  receipt.components.clear();
  for (int i = 0; i < 128; ++i) receipt.components.push_back(fmt::format("c{}", i));
  EXPECT_EQ(outcome(read_installation_manifest(pretty(receipt))), "ok");
}

TEST(InstallationManifest, CheckAgainstTheVerifiedRelease) {
  using Mutation = std::function<void(InstallationManifest&, ReleaseManifest&, Target&)>;
  // Each case gets new copies of the receipt, the release and its target, which match one another
  // until the mutation changes one of them.
  const auto check = [](const Mutation& mutate) {
    auto receipt = valid_installation_manifest();
    auto release = valid_release_manifest();
    auto target = valid_release_target();
    mutate(receipt, release, target);
    return outcome(check_installation_matches_release(receipt, release, target));
  };
  const std::string mismatch = "invalid distribution metadata: installation metadata does not match verified release";
  const std::string incomplete = "invalid distribution metadata: installation component closure incomplete";
  // The installation id and the provenance belong to the receipt alone and may differ freely; the
  // target, release id, build and binary directory must match exactly, including letter case and
  // the order of features. Components are compared as a set that has to contain its own
  // dependencies. Samples needs runtime, so runtime alone passes and samples alone does not.
  // Samples with docs has as many names as a valid pair but still lacks runtime. A build mismatch
  // is reported before an unknown component.
  const std::vector<std::tuple<const char*, Mutation, std::string>> cases = {
      {"as built", [](auto&, auto&, auto&) {}, "ok"},
      {"other installation id", [](auto& r, auto&, auto&) { r.installation_id = "00000000-0000-0000-0000-000000000001"; },
       "ok"},
      {"other provenance", [](auto& r, auto&, auto&) { r.provenance = Provenance::explicit_local; }, "ok"},
      {"components in another order", [](auto& r, auto&, auto&) { r.components = {"samples", "runtime"}; }, "ok"},
      {"runtime alone", [](auto& r, auto&, auto&) { r.components = {"runtime"}; }, "ok"},
      {"target path in other case",
       [](auto& r, auto&, auto&) { r.release_manifest.path = "Releases/zoq-1.2.3/release.json"; }, mismatch},
      {"target size", [](auto&, auto&, auto& t) { t.size += 1; }, mismatch},
      {"target digest", [](auto&, auto&, auto& t) { t.sha256[0] = t.sha256[0] == 'a' ? 'b' : 'a'; }, mismatch},
      {"release id", [](auto&, auto& rel, auto&) { rel.release_id = "zoq-1.2.4"; }, mismatch},
      {"dirty only", [](auto& r, auto&, auto&) { r.build.dirty = true; }, mismatch},
      {"features reordered",
       [](auto& r, auto&, auto&) { std::swap(r.build.features[0], r.build.features[1]); }, mismatch},
      {"abi runtime case", [](auto& r, auto&, auto&) { r.build.abi.runtime = "GLIBC 2.36"; }, mismatch},
      {"compiler version", [](auto& r, auto&, auto&) { r.build.compiler.version = "12.2.1"; }, mismatch},
      {"entry point component", [](auto& r, auto&, auto&) { r.build.entry_points["player"].component = "samples"; },
       mismatch},
      {"entry point missing", [](auto& r, auto&, auto&) { r.build.entry_points.erase("player"); }, mismatch},
      {"binary directory", [](auto& r, auto&, auto&) { r.binary_directory = "Bin"; }, mismatch},
      {"mismatch before planning", [](auto& r, auto&, auto&) { r.build.dirty = true; r.components = {"ghost"}; },
       mismatch},
      {"dependency left out", [](auto& r, auto&, auto&) { r.components = {"samples"}; }, incomplete},
      // Every listed component is part of its own closure, so only a missing
      // dependency can make the sets differ.
      {"one more independent component", [](auto& r, auto&, auto&) { r.components.push_back("docs"); }, "ok"},
      {"dependency left out, another added", [](auto& r, auto&, auto&) { r.components = {"samples", "docs"}; },
       incomplete},
      {"unknown component", [](auto& r, auto&, auto&) { r.components.push_back("ghost"); },
       "invalid distribution metadata: unknown component: ghost"},
      {"repeated component", [](auto& r, auto&, auto&) { r.components.push_back("samples"); },
       "invalid distribution metadata: duplicate list item"},
      {"release that fails validation", [](auto&, auto& rel, auto&) { rel.default_components.clear(); },
       "invalid distribution metadata: select at least one component"},
  };
  // The expected text is the whole outcome, prefix included, because some of these cases succeed.
  for (const auto& [name, mutate, expected] : cases) EXPECT_EQ(check(mutate), expected) << name;
}

}  // namespace
}  // namespace zoq::distribution
