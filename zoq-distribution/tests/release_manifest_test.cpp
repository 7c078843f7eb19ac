/*
 * Checks the rules for a release manifest, its text form, the resolving of component dependencies
 * and the installation plan built from them. Tests of the rules change one copy of a valid
 * manifest and compare the first error reported, so they fix the order of the checks as well as
 * the checks themselves. In that fixture component 0 is runtime, 1 is docs and 2 is samples, and
 * the mutations rely on these positions. The plan combines the parts: it takes a manifest and a
 * selection, adds what the selection needs, and sums sizes under the limit of 2^53 - 1.
 */
#include "zoq/distribution/release/release_manifest.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zoq/distribution/release/component_closure.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/outcome.hpp"

namespace zoq::distribution {
namespace {

using testing::make_component;
using testing::valid_release_manifest;

using testing::outcome;

struct RuleCase {
  const char* name;
  // Edits the manifest in memory; these cases go to the validator directly and not through text.
  std::function<void(ReleaseManifest&)> mutate;
  // The message without its common prefix, or "ok" in the tests that mix accepted and refused
  // manifests.
  std::string message;
};

TEST(ReleaseManifest, EachRuleReportsItsMessage) {
  // The number in a name gives the rule's place in the order of checks. Id lists are checked in
  // sorted order: {"b!", "B"} names B, because upper case sorts first. Counts come before
  // contents, so 100,001 copies of one file report the inventory size and not an overlap, and 33
  // equal profiles report their number and not a repeated id. An overlap outranks a directory
  // collision at the same file, which is why LIB/libzoq.so reports ownership.
  const std::vector<RuleCase> cases = {
      {"1 schema beats all", [](auto& r) { r.schema_version = 2; r.release_id = "X"; r.components.clear(); },
       "unsupported release schema"},
      {"2 release id", [](auto& r) { r.release_id = "X"; }, "invalid identifier: X"},
      {"3 build", [](auto& r) { r.build.revision = "x"; }, "invalid Git revision"},
      {"4 binary directory", [](auto& r) { r.binary_directory = "bin/"; }, "unsafe relative path: bin/"},
      {"5 os baseline before components", [](auto& r) { r.requirements.os_baseline.clear(); r.components.clear(); },
       "invalid descriptive string length"},
      {"6 dependency too long", [](auto& r) { r.requirements.system_dependencies.push_back(std::string(257, 'a')); },
       "invalid descriptive string length"},
      {"6 dependency repeated", [](auto& r) { r.requirements.system_dependencies.push_back("libvulkan1"); },
       "duplicate list item"},
      {"7 no components", [](auto& r) { r.components.clear(); }, "invalid component count"},
      {"7 129 components",
       [](auto& r) { for (int i = 0; i < 129; ++i) r.components.push_back(make_component("c" + std::to_string(i), {"c" + std::to_string(i)})); },
       "invalid component count"},
      {"8 default sorted", [](auto& r) { r.default_components = {"b!", "B"}; }, "invalid identifier: B"},
      {"9a id", [](auto& r) { r.components[1].id = "Docs"; }, "invalid identifier: Docs"},
      {"9b duplicate id", [](auto& r) { r.components[1].id = "runtime"; }, "duplicate component ID"},
      {"9c target", [](auto& r) { r.components[1].archive.target.sha256 = "x"; }, "invalid target size or SHA-256"},
      {"9d archive case", [](auto& r) { r.components[1].archive.target.path = "Archives/Runtime.zip"; },
       "duplicate archive target"},
      {"9e dependencies", [](auto& r) { r.components[1].dependencies = {"z", "Y"}; }, "invalid identifier: Y"},
      {"9f no files", [](auto& r) { r.components[1].files.clear(); }, "invalid file inventory size"},
      {"9f too many files",
       [](auto& r) { r.components[1].files.assign(100'001, r.components[1].files[0]); }, "invalid file inventory size"},
      {"9g-i path", [](auto& r) { r.components[1].files[0].path = "docs//a"; }, "unsafe relative path: docs//a"},
      {"9g-ii mode", [](auto& r) { r.components[1].files[0].mode = 511; }, "invalid file inventory record"},
      {"9g-ii digest", [](auto& r) { r.components[1].files[0].sha256[0] = 'A'; }, "invalid file inventory record"},
      {"9g-ii size", [](auto& r) { r.components[1].files[0].size = 9007199254740992ull; }, "invalid file inventory record"},
      {"9g-iii receipt", [](auto& r) { r.components[1].files[0].path = "ZOQInstallation.json"; },
       "installer-owned path in package"},
      {"9g-iii launcher", [](auto& r) { r.components[1].files[0].path = ".zoq-launcher/state"; },
       "installer-owned path in package"},
      {"9g-iv overlap names later", [](auto& r) { r.components[1].files[0].path = "LIB/libzoq.so"; },
       "overlapping file ownership: LIB/libzoq.so"},
      {"9g-v across components", [](auto& r) { r.components[1].files[0].path = "Lib/other.so"; },
       "case-colliding directory names"},
      {"9g-v within one", [](auto& r) { r.components[1].files.push_back({"Docs/b", 1, std::string(64, 'a'), 420}); },
       "case-colliding directory names"},
      {"10 file and directory", [](auto& r) { r.components[1].files.push_back({"Docs/index.html/x", 1, std::string(64, 'a'), 420}); },
       "case-colliding directory names"},
      {"10 conflict", [](auto& r) { r.components[1].files.push_back({"docs/index.html/x", 1, std::string(64, 'a'), 420}); },
       "file/directory path conflict"},
      {"11 case of build manifest", [](auto& r) { r.components[0].files[0].path = "bin/zoqbuildmanifest.json"; },
       "runtime must own build manifest"},
      {"11 owner", [](auto& r) {
         // Moves the build manifest from runtime to docs. The file is still in the release, so
         // only its owner is wrong.
         r.components[0].files.erase(r.components[0].files.begin());
         r.components[1].files.push_back({"bin/zoqBuildManifest.json", 1, std::string(64, 'a'), 420});
       }, "runtime must own build manifest"},
      {"12 joined path too long", [](auto& r) { r.build.entry_points["long"] = {std::string(1021, 'a'), "runtime"}; },
       "invalid path length"},
      {"12 mode 420", [](auto& r) { r.components[0].files[1].mode = 420; },
       "entry point is missing from its owning component"},
      {"12 other component", [](auto& r) { r.build.entry_points["editor"].component = "docs"; },
       "entry point is missing from its owning component"},
      {"13 unknown dependency", [](auto& r) { r.components[1].dependencies = {"ghost"}; }, "unknown component: ghost"},
      {"13 cycle", [](auto& r) { r.components[1].dependencies = {"samples"}; r.components[2].dependencies = {"docs"}; },
       "cyclic dependency: docs"},
      {"14 archive total", [](auto& r) {
         // Each size is valid by itself. With the 1000 bytes of samples the sum is (2^53 - 1) -
         // 2000 + 1001 + 1000, one byte over the limit.
         r.components[0].archive.target.size = 9007199254740991ull - 2000;
         r.components[1].archive.target.size = 1001;
       }, "aggregate package size overflow"},
      {"15 profiles", [](auto& r) { r.profiles.assign(33, r.profiles[0]); }, "too many installation profiles"},
      {"16a id", [](auto& r) { r.profiles[0].id = "S"; }, "invalid identifier: S"},
      {"16b name", [](auto& r) { r.profiles[0].name = std::string(161, 'n'); }, "invalid descriptive string length"},
      {"16c duplicate", [](auto& r) { r.profiles.push_back(r.profiles[0]); }, "duplicate installation profile ID"},
      {"16d repeated", [](auto& r) { r.profiles[0].components = {"docs", "docs"}; }, "duplicate list item"},
      {"16d empty", [](auto& r) { r.profiles[0].components.clear(); }, "select at least one component"},
      {"16d unknown", [](auto& r) { r.profiles[0].components = {"ghost"}; }, "unknown component: ghost"},
      {"16e content", [](auto& r) {
         // With the plugins gone, the excess comes from content alone. The ids run from org.zoq.c0
         // to org.zoq.c64, so the rule against duplicate content has nothing to find.
         r.profiles[0].plugins.clear();
         for (int i = 0; i < 65; ++i) r.profiles[0].content.push_back({ContentKind::sample, "org.zoq.c" + std::to_string(i), {}});
       }, "too many profile packages"},
      {"16f plugin", [](auto& r) {
         // The twin has the same id and another major version, and is still a duplicate: a profile
         // may name a plugin once, whatever its version.
         auto twin = r.profiles[0].plugins[0];
         twin.version.major = 9;
         r.profiles[0].plugins.push_back(twin);
       }, "duplicate plugin in installation profile"},
      {"16g content", [](auto& r) { r.profiles[0].content.push_back(r.profiles[0].content[0]); },
       "duplicate content in installation profile"},
      {"17 default empty", [](auto& r) { r.default_components.clear(); }, "select at least one component"},
      {"17 default unknown", [](auto& r) { r.default_components = {"ghost"}; }, "unknown component: ghost"},
  };
  // Shows that the fixture passes unchanged, so that each error below is due to its mutation.
  ASSERT_EQ(outcome(validate_release_manifest(valid_release_manifest())), "ok");
  for (const auto& c : cases) {
    auto release = valid_release_manifest();
    c.mutate(release);
    EXPECT_EQ(outcome(validate_release_manifest(release)), "invalid distribution metadata: " + c.message) << c.name;
  }
}

// The directory rule is checked at each file's turn: a collision among the
// files before another fault outranks it, one after it does not, and the
// file/directory rule comes only after every component.
TEST(ReleaseManifest, DirectoryRulesKeepTheirTurn) {
  // Size, digest and mode are valid and the same for each file, which leaves the path as the only
  // possible fault.
  const auto file = [](std::string path) { return FileEntry{std::move(path), 1, std::string(64, 'a'), 420}; };
  // In the first case Docs/b and docs/c collide at the second file, before the third can overlap
  // with runtime's library; in the second case the overlap comes first and wins. The sibling case
  // needs care in sorting: '-' and '.' are lower than '/', so docs/a-b and docs/a.b fall between
  // the file docs/a and the path docs/A/c. Comparing only direct neighbours in plain byte order
  // would miss that conflict.
  const std::vector<RuleCase> cases = {
      {"collision before an overlap",
       [&](auto& r) { r.components[1].files = {file("Docs/b"), file("docs/c"), file("LIB/libzoq.so")}; },
       "case-colliding directory names"},
      {"overlap before a collision",
       [&](auto& r) { r.components[1].files = {file("docs/c"), file("LIB/libzoq.so"), file("Docs/b")}; },
       "overlapping file ownership: LIB/libzoq.so"},
      {"collision before a later component's fault",
       [&](auto& r) { r.components[1].files.push_back(file("Docs/b")); r.components[2].id = "Samples"; },
       "case-colliding directory names"},
      {"component fault before its own files",
       [&](auto& r) { r.components[2].files.push_back(file("Samples/b")); r.components[2].id = "Samples"; },
       "invalid identifier: Samples"},
      {"conflict after every component",
       [&](auto& r) { r.components[1].files.push_back(file("docs/index.html/x")); r.components[2].id = "Samples"; },
       "invalid identifier: Samples"},
      {"conflict with siblings sorting between",
       [&](auto& r) { r.components[1].files = {file("docs/a"), file("docs/a-b"), file("docs/a.b"), file("docs/A/c")}; },
       "file/directory path conflict"},
      {"collision deep below distinct spellings",
       [&](auto& r) { r.components[1].files = {file("docs/x/y/Z/1"), file("docs/x-y"), file("docs/x/y/z/2")}; },
       "case-colliding directory names"},
  };
  for (const auto& c : cases) {
    auto release = valid_release_manifest();
    c.mutate(release);
    EXPECT_EQ(outcome(validate_release_manifest(release)), "invalid distribution metadata: " + c.message) << c.name;
  }
}

// Files are hashed a few places ahead of their turn: owners and overlaps far
// into a component, at its last file and across components are still found.
TEST(ReleaseManifest, OwnershipFarIntoLongComponents) {
  const auto file = [](std::string path) { return FileEntry{std::move(path), 1, std::string(64, 'a'), 420}; };
  // Names files after the component: for docs, a count of 30 adds docs/f0 to docs/f29. Passing
  // another component changes the directory too, so the paths used for overlaps must match the id.
  const auto fill = [&](Component& c, int count) {
    for (int i = 0; i < count; ++i) c.files.push_back(file(c.id + "/f" + std::to_string(i)));
  };
  // Ownership ignores case, so docs/F17 overlaps with docs/f17. The message names the later file,
  // in the spelling of that file.
  const std::vector<RuleCase> cases = {
      {"owners late in the runtime",
       [&](auto& r) {
         auto& files = r.components[0].files;
         // Each insertion goes to the front, so the build manifest moves from index 0 to index 29
         // and the entry points move with it. They must be found by path, wherever they stand.
         for (int i = 0; i < 29; ++i) files.insert(files.begin(), file("bin/lead" + std::to_string(i)));
       },
       "ok"},
      {"overlap within one component",
       [&](auto& r) { fill(r.components[1], 30); r.components[1].files.push_back(file("docs/F17")); },
       "overlapping file ownership: docs/F17"},
      {"overlap at the last of 13 files",
       [&](auto& r) { fill(r.components[1], 12); r.components[1].files.push_back(file("docs/f3")); },
       "overlapping file ownership: docs/f3"},
      {"overlap with an earlier component",
       [&](auto& r) { fill(r.components[1], 21); r.components[2].files.push_back(file("docs/f20")); },
       "overlapping file ownership: docs/f20"},
      {"overlap with the runtime far into another",
       [&](auto& r) { fill(r.components[2], 40); r.components[2].files.push_back(file("bin/zoqPlayer")); },
       "overlapping file ownership: bin/zoqPlayer"},
  };
  for (const auto& c : cases) {
    auto release = valid_release_manifest();
    c.mutate(release);
    // Only error messages carry the prefix; "ok" is compared as it is.
    const auto expected = c.message == "ok" ? c.message : "invalid distribution metadata: " + c.message;
    EXPECT_EQ(outcome(validate_release_manifest(release)), expected) << c.name;
  }
}

// The directory rules see neighbours in one folded order; paths that share
// their first 16 or 32 bytes are ordered past those bytes, where a case
// difference, a '/' against a lower byte or a path that ends must still
// bring the right pair together.
TEST(ReleaseManifest, DirectoryRulesPastLongSharedPrefixes) {
  const auto file = [](std::string path) { return FileEntry{std::move(path), 1, std::string(64, 'a'), 420}; };
  // The lengths matter. This prefix has 16 bytes and the next has 31, so that p32 with the '/' or
  // '-' after it fills 32. Changing a character count moves the differences to other offsets and
  // weakens the cases.
  const std::string p16 = "docs/0123456789a";
  const std::string p32 = p16 + "/bcdefghijklmno";
  // Two directories collide when their spellings differ only in case, as with x and X under one
  // parent. The accepted lists hold near misses: /x-1 and /X-2 are different file names, and the
  // directories ending in O-b and o-c still differ once case is folded.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{p16 + "/x/1", p16 + "-x", p16 + "/X/2"}, "case-colliding directory names"},
      {{p32 + "/q/1", p32 + "-q", p32 + ".q", p32 + "/Q/2"}, "case-colliding directory names"},
      {{p16 + "bcdefghijklmnopqrstu/v/1", p16 + "bcdefghijklmnopqrstu-v", p16 + "BCDEFGHIJKLMNOPQRSTU/w"},
       "case-colliding directory names"},
      {{p32 + "/f/1", p32 + "/f-g", p32 + "/f.g", p32 + "/F/h"}, "case-colliding directory names"},
      {{p32 + "/f", p32 + "/f-g", p32 + "/f.g", p32 + "/f/h"}, "file/directory path conflict"},
      {{p16, p16 + "-", p16 + "/x"}, "file/directory path conflict"},
      {{p32, p32 + ".a", p32 + "/z/z/z/z/z/z/z/z/z"}, "file/directory path conflict"},
      {{p16 + "/x/1", p16 + "/x-1", p16 + "/x/2", p16 + "/X-2", p32 + "/q", p32 + "-Q/r"}, "ok"},
      {{p32, p32 + "-a", p32 + "a", p16 + "/BCDEFGHIJKLMNO-b/c", p16 + "/bcdefghijklmno-c/d"}, "ok"},
  };
  for (const auto& [paths, message] : cases) {
    auto release = valid_release_manifest();
    // Files are added in the reverse of the listed order. For {p16, p16-, p16/x}, the path below
    // the directory therefore comes before the file it conflicts with, and the validator cannot
    // count on sorted input.
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) release.components[1].files.push_back(file(*it));
    const auto expected = message == "ok" ? message : "invalid distribution metadata: " + message;
    EXPECT_EQ(outcome(validate_release_manifest(release)), expected) << paths.front();
  }
}

TEST(ReleaseManifest, AcceptedEdges) {
  // Each case stays just inside a rule. The receipt name is reserved only at the root, so it may
  // appear under docs, and the launcher directory is reserved only with its leading dot.
  const std::vector<std::pair<const char*, std::function<void(ReleaseManifest&)>>> cases = {
      {"receipt name below the root", [](auto& r) { r.components[1].files[0].path = "docs/zoqinstallation.json"; }},
      {"launcher-like name", [](auto& r) { r.components[1].files[0].path = "zoq-launcher/state"; }},
      {"100000 files", [](auto& r) {
         auto& files = r.components[1].files;
         // Counting from 1 adds 99,999 files to the one docs already has, which gives 100,000, the
         // largest inventory accepted. Their size of 0 is valid as well.
         for (int i = 1; i < 100'000; ++i) files.push_back({"docs/f" + std::to_string(i), 0, std::string(64, 'a'), 420});
       }},
      {"archive total at the limit", [](auto& r) {
         // The sum is (2^53 - 1) - 2000 + 1000 + 1000, exactly the limit. One byte more is the
         // overflow case among the rules.
         r.components[0].archive.target.size = 9007199254740991ull - 2000;
         r.components[1].archive.target.size = 1000;
       }},
      {"content differing by type", [](auto& r) {
         // Content is identified by its type together with its id, so the same id may appear once
         // as a sample and once as a template.
         auto twin = r.profiles[0].content[0];
         twin.type = ContentKind::template_;
         r.profiles[0].content.push_back(twin);
       }},
      {"no profiles", [](auto& r) { r.profiles.clear(); }},
  };
  for (const auto& [name, mutate] : cases) {
    auto release = valid_release_manifest();
    mutate(release);
    EXPECT_EQ(outcome(validate_release_manifest(release)), "ok") << name;
  }
}

TEST(ReleaseManifest, CompactTextReadsBackEqual) {
  const auto release = valid_release_manifest();
  const auto text = serialize_release_manifest(release);
  auto read = read_release_manifest(text);
  // Dereferencing `read` below is valid only on success, hence the assertion that ends the test on
  // an error and shows its message.
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, release);
  EXPECT_EQ(serialize_release_manifest(*read), text);

  auto bare = release;
  bare.profiles.clear();
  // An empty list of profiles is left out completely, key included. A catalog, by contrast, writes
  // its empty list of releases.
  EXPECT_EQ(serialize_release_manifest(bare).find("profiles"), std::string::npos);
}

TEST(ReleaseManifest, ProfileCompactFormIsFixed) {
  // The empty plugin and content lists must vanish from the object form, and the quotes in the
  // name must come out escaped.
  InstallationProfile profile{"starter", "Starter \"kit\"", {"samples"}, {}, {}};
  EXPECT_EQ(serialize_installation_profile(profile), R"({"id":"starter","name":"Starter \"kit\"","components":["samples"]})");
  // The array form goes by position, so the empty lists have to stand in their places as []. The
  // result must still be written without them.
  auto read = read_bounded_record<InstallationProfile>(R"(["starter","Starter \"kit\"",["samples"],[],[]])", 1024);
  ASSERT_TRUE(read);
  EXPECT_EQ(serialize_installation_profile(*read), serialize_installation_profile(profile));
  // With both lists filled, this fixes the order of their fields and shows versions written as
  // text, including a pre-release part such as 2.1.0-rc.1.
  EXPECT_EQ(serialize_installation_profile(valid_release_manifest().profiles[0]),
            R"({"id":"starter","name":"Starter kit","components":["samples"],"plugins":[{"id":"org.zoq.physics","version":"1.0.0"}],"content":[{"type":"sample","id":"org.zoq.demo","version":"2.1.0-rc.1"}]})");
}

TEST(ReleaseManifest, DecodingFailures) {
  const auto text = serialize_release_manifest(valid_release_manifest());
  // Edits the first match only, which matters for keys such as "version" and "mode" that can occur
  // several times in a manifest.
  auto replace = [&](std::string_view from, std::string_view to) {
    auto copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  // Modes are plain numbers: 493 is octal 0755, and the quoted octal form is refused as a string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replace(R"("kind":"release")", R"("kind":"Release")"), "unknown variant `Release`, expected `release`"},
      {replace(R"("format":"zip")", R"("format":"ZIP")"), "unknown variant `ZIP`, expected `zip`"},
      {replace(R"("mode":493)", R"("mode":"0755")"), "invalid type: string \"0755\", expected u32"},
      {replace(R"("profiles":[)", R"("profiles":null,"x":[)"), "invalid type: null, expected a sequence"},
      {replace(R"("version":"1.0.0")", R"("version":"01.0.0")"),
       "invalid distribution metadata: invalid leading zero in major version number"},
  };
  for (const auto& [input, message] : cases) {
    auto read = read_release_manifest(input);
    ASSERT_FALSE(read) << input;
    // The kind is checked besides the text. The leading zero in a version is worded as a metadata
    // error, yet it arises during decoding and so is reported as a JSON error with both prefixes.
    EXPECT_EQ(read.error().kind(), DistributionError::Kind::Json) << input;
    EXPECT_EQ(read.error().display(), "distribution JSON: " + message) << input;
  }
}

TEST(ComponentClosure, PostOrderFromRuntime) {
  // runtime and a both need base, and a names it twice, so the closure has to place a shared
  // component once. b needs nothing.
  std::vector<Component> components = {make_component("runtime", {"r"}), make_component("a", {"a"}),
                                       make_component("b", {"b"}), make_component("base", {"x"})};
  components[0].dependencies = {"base"};
  components[1].dependencies = {"base", "base"};
  const auto index = index_components(components);
  // Joins the ids of the closure in order, or gives the error text, so that both results can be
  // compared as strings.
  auto ids = [&](std::vector<std::string> selection) {
    auto closure = resolve_component_closure(index, selection);
    if (!closure) return closure.error().display();
    std::string out;
    for (const auto* c : *closure) out += c->id + " ";
    return out;
  };
  EXPECT_EQ(ids({"runtime"}), "base runtime ");
  // runtime is placed before the selected components although nobody asked for it, and its
  // dependency base comes before it. Then b and a follow in the caller's order; the base that a
  // needs is already there and is not repeated.
  EXPECT_EQ(ids({"b", "a"}), "base runtime b a ");
  // An empty selection is an error, although runtime is implied by any valid one.
  EXPECT_EQ(ids({}), "invalid distribution metadata: select at least one component");
  EXPECT_EQ(ids({"ghost"}), "invalid distribution metadata: unknown component: ghost");
  // `index` was built before this change and the next call sees it, so the index refers to these
  // components and does not hold copies. They must stay alive as long as it is used.
  components[3].dependencies = {"runtime"};
  // The walk goes from runtime to base and back to runtime. The error names the component that is
  // met again while still being resolved, not the selected one.
  EXPECT_EQ(ids({"a"}), "invalid distribution metadata: cyclic dependency: runtime");
}

TEST(InstallationPlan, PlansInCallerOrder) {
  auto release = valid_release_manifest();
  const std::vector<std::string> selection = {"samples", "docs"};
  auto plan = plan_release_installation(release, selection);
  ASSERT_TRUE(plan) << plan.error().display();
  // runtime is added in front, then the selection keeps its order, though docs precedes samples in
  // the manifest.
  EXPECT_EQ(plan->components, (std::vector<std::string>{"runtime", "samples", "docs"}));
  // Three archives of 1000 bytes each. The next value counts the files once installed, not the
  // archives.
  EXPECT_EQ(plan->download_bytes, 3000u);
  EXPECT_EQ(plan->installed_bytes, 600u);
  // Archives follow the order of the plan's components, so index 1 is samples, which is component
  // 2 of the manifest.
  EXPECT_EQ(plan->archives[1], release.components[2].archive.target);
  // A plan's own component list is a valid selection and gives the same plan: naming runtime
  // explicitly adds nothing.
  auto again = plan_release_installation(release, plan->components);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *plan);
  // A validated manifest plans the same without being validated again; an
  // invalid one never becomes validated.
  auto validated = validated_release_manifest(release);
  ASSERT_TRUE(validated);
  EXPECT_EQ(plan_release_installation(*validated, selection).value(), *plan);
  // Broken in a copy, because `release` is planned from again further down.
  auto broken = release;
  broken.schema_version = 2;
  EXPECT_EQ(outcome(validated_release_manifest(broken)), "invalid distribution metadata: unsupported release schema");
  EXPECT_TRUE(serialize_distribution_plan(*plan).starts_with(R"({"release_id":"zoq-1.2.3","components":["runtime","samples","docs"],"archives":[{"path":"archives/runtime.zip")"));

  // The ids are checked in sorted order, so of the two invalid ones Docs is named before z!,
  // although the caller listed it second. The order of the plan itself stays that of the caller.
  const std::vector<std::pair<std::vector<std::string>, std::string>> failures = {
      {{"docs", "docs"}, "duplicate list item"},
      {{"z!", "Docs"}, "invalid identifier: Docs"},
      {{}, "select at least one component"},
      {{"ghost"}, "unknown component: ghost"},
  };
  for (const auto& [ids, message] : failures) {
    EXPECT_EQ(outcome(plan_release_installation(release, ids)), "invalid distribution metadata: " + message);
  }
  // This size is valid by itself; only the installed total of the planned components goes past the
  // limit. One byte less, as set next, is accepted, which pins the limit exactly. The edits change
  // `release` in place and so come after the checks that need the fixture's own sizes.
  release.components[1].files[0].size = 9007199254740991ull - 499;
  EXPECT_EQ(outcome(plan_release_installation(release, selection)), "invalid distribution metadata: aggregate package size overflow");
  release.components[1].files[0].size = 9007199254740991ull - 500;
  // Six files of 100 bytes besides this one: the installed total lands on 2^53-1 exactly.
  EXPECT_EQ(outcome(plan_release_installation(release, selection)), "ok");
}

}  // namespace
}  // namespace zoq::distribution
