// The content package rules and the engine check, one table row per rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::distribution {
namespace {

// A digest of the accepted form, 64 lowercase hex digits. The table's "upper digest" case shows
// that the same length in capitals is refused.
const std::string hex(64, 'a');

// Replaces the fixture's archive target and inventory with known values, so the cases below can
// rely on exactly two files, "zoqProject" at the root and "Assets/a.png". The archive path repeats
// the kind, id and version given to the fixture; keep them in step when changing one.
ContentPackage valid_package() {
  ContentPackage package = testing::valid_content_package(ContentKind::sample, "org.zoq.first-steps", "1.0.0");
  package.archive.target = {"content/sample/org.zoq.first-steps/1.0.0/payload.zip", 100, hex};
  package.inventory = {{"zoqProject", 10, hex, 420}, {"Assets/a.png", 5, hex, 420}};
  return package;
}

// Sends the package through the writer and the parser, so the rules are met the way a stored
// document meets them. "changed" means that the parser accepted the text but returned a package
// unlike the one written, which keeps a lossy round trip from passing as "ok".
std::string outcome(const ContentPackage& package) {
  auto parsed = parse_content_package(write_compact_json(package));
  if (!parsed) return parsed.error().display();
  return *parsed == package ? "ok" : "changed";
}

// Builds entries that differ only in their path. Cases use it to replace the whole inventory when
// the fixture's own "zoqProject" would hide the rule under test.
std::vector<FileEntry> files(std::initializer_list<std::string> paths) {
  std::vector<FileEntry> out;
  for (const auto& path : paths) out.push_back({path, 1, hex, 420});
  return out;
}

TEST(ContentPackageRules, EachRuleRefusesWithItsMessage) {
  const std::string prefix = "invalid distribution metadata: ";
  // `expected` is the full displayed text, except for the marker "unsafe", which the loop below
  // treats on its own.
  struct Case {
    std::string name;
    std::function<void(ContentPackage&)> change;
    std::string expected;
  } cases[] = {
      {"valid", [](ContentPackage&) {}, "ok"},
      {"schema 2", [](ContentPackage& p) { p.schema_version = 2; }, prefix + "invalid content schema version or inventory size"},
      {"empty inventory", [](ContentPackage& p) { p.inventory.clear(); },
       prefix + "invalid content schema version or inventory size"},
      {"33 components",
       [](ContentPackage& p) {
         // The fixture already requires "runtime", so 32 more names make 33, one past the limit.
         for (int i = 0; i < 32; ++i) p.required_components.push_back("c" + std::to_string(i));
       },
       prefix + "invalid content schema version or inventory size"},
      {"32 components",
       [](ContentPackage& p) {
         // With "runtime" these 31 make 32, the largest accepted count.
         for (int i = 0; i < 31; ++i) p.required_components.push_back("c" + std::to_string(i));
       },
       "ok"},
      {"repeated component", [](ContentPackage& p) { p.required_components = {"runtime", "runtime"}; },
       prefix + "duplicate content component requirement"},
      {"no runtime", [](ContentPackage& p) { p.required_components = {"editor"}; },
       prefix + "content package must require the Engine runtime"},
      {"long name", [](ContentPackage& p) { p.name = std::string(161, 'n'); }, prefix + "invalid descriptive string length"},
      {"160 name", [](ContentPackage& p) { p.name = std::string(160, 'n'); }, "ok"},
      {"Output", [](ContentPackage& p) { p.inventory.push_back({"Output/readme.txt", 1, hex, 420}); },
       prefix + "invalid content inventory path Output/readme.txt"},
      {".GIT", [](ContentPackage& p) { p.inventory.push_back({".GIT/config", 1, hex, 420}); },
       prefix + "invalid content inventory path .GIT/config"},
      {".LOCK", [](ContentPackage& p) { p.inventory.push_back({"Saved/cache.LOCK", 1, hex, 420}); },
       prefix + "invalid content inventory path Saved/cache.LOCK"},
      {"receipt name", [](ContentPackage& p) { p.inventory.push_back({"ZOQInstallation.json", 1, hex, 420}); },
       prefix + "invalid content inventory path ZOQInstallation.json"},
      {"nested names pass",
       [](ContentPackage& p) {
         // ".git" and the receipt name are refused as the first segment of a path, as the cases
         // above show, but pass deeper down. The second entry also shows that 493 is an accepted
         // mode beside 420.
         p.inventory.push_back({"Project/.git/x", 1, hex, 420});
         p.inventory.push_back({"docs/zoqinstallation.json", 1, hex, 493});
       },
       "ok"},
      {"bad mode", [](ContentPackage& p) { p.inventory.push_back({"a.txt", 1, hex, 511}); },
       prefix + "invalid content inventory path a.txt"},
      {"upper digest", [](ContentPackage& p) { p.inventory.push_back({"a.txt", 1, std::string(64, 'A'), 420}); },
       prefix + "invalid content inventory path a.txt"},
      {"case directories", [](ContentPackage& p) { p.inventory.push_back({"assets/b.png", 1, hex, 420}); },
       prefix + "case-colliding content directories"},
      {"case files",
       [](ContentPackage& p) {
         // Both names fold to "readme.txt". The first one is taken and the message names the
         // second, so the order of these two lines matters to the expected text.
         p.inventory.push_back({"Readme.txt", 1, hex, 420});
         p.inventory.push_back({"README.TXT", 1, hex, 420});
       },
       prefix + "invalid content inventory path README.TXT"},
      {"lower project manifest", [](ContentPackage& p) { p.inventory = files({"zoqproject", "a.txt"}); },
       prefix + "content package needs a root project manifest and unique file paths"},
      {"no project manifest", [](ContentPackage& p) { p.inventory = files({"a.txt"}); },
       prefix + "content package needs a root project manifest and unique file paths"},
      {"nested project manifest", [](ContentPackage& p) { p.inventory = files({"x/zoqProject"}); },
       prefix + "content package needs a root project manifest and unique file paths"},
      {"file and directory", [](ContentPackage& p) { p.inventory = files({"zoqProject", "Data", "data/x.bin"}); },
       prefix + "content package needs a root project manifest and unique file paths"},
      {"unsafe path", [](ContentPackage& p) { p.inventory.push_back({"../x", 1, hex, 420}); }, "unsafe"},
  };
  for (const auto& c : cases) {
    // Each case changes its own package, since many cases append to the inventory and would
    // otherwise pile up.
    ContentPackage package = valid_package();
    c.change(package);
    const std::string got = outcome(package);
    if (c.expected == "unsafe") {
      // Only the key phrase is required here; the rest of the wording is left open.
      EXPECT_NE(got.find("unsafe relative path"), std::string::npos) << c.name << ": " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(ContentPackageRules, InventoryCountAndDocumentSizeLimits) {
  ContentPackage package = valid_package();
  package.inventory.clear();
  package.inventory.push_back({"zoqProject", 1, hex, 420});
  // The project manifest plus f/1 to f/65535 make 65536 entries, the largest accepted inventory.
  for (int i = 1; i < 65536; ++i) package.inventory.push_back({"f/" + std::to_string(i), 1, hex, 420});
  // This also shows that the compact text of a full inventory of such short paths stays within the
  // document size limit, because `outcome` parses what it wrote.
  EXPECT_EQ(outcome(package), "ok");
  package.inventory.push_back({"f/last", 1, hex, 420});
  // Entry 65537 has a valid and unique path, so the count alone is what refuses it.
  EXPECT_EQ(outcome(package), "invalid distribution metadata: invalid content schema version or inventory size");

  std::string text = write_compact_json(valid_package());
  // Pads with spaces after the JSON value up to exactly the limit, which is still accepted. One
  // more space below crosses it without altering the content.
  text.resize(content_package_size_limit, ' ');
  EXPECT_TRUE(parse_content_package(text).has_value());
  text.push_back(' ');
  auto refused = parse_content_package(text);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "invalid distribution metadata: metadata size limit exceeded");
}

// Here the package is checked against a build manifest and the list of installed components,
// without being written or parsed. A package suits when its engine range admits the build's
// version and its required components are installed.
TEST(ContentPackageRules, EngineCompatibility) {
  BuildManifest build = testing::valid_build_manifest();
  const std::vector<std::string> runtime{"runtime"};
  struct Case {
    std::string name;
    // Receives both objects, as a mismatch can come from either side.
    std::function<void(ContentPackage&, BuildManifest&)> change;
    std::vector<std::string> installed;
    std::string expected;
  } cases[] = {
      {"suits", [](ContentPackage&, BuildManifest&) {}, runtime, "ok"},
      {"missing editor", [](ContentPackage& p, BuildManifest&) { p.required_components = {"runtime", "editor"}; },
       runtime, "invalid distribution metadata: content package needs Engine component editor"},
      {"too old an engine",
       [](ContentPackage& p, BuildManifest&) { p.engine_api.min_inclusive = *parse_plugin_version("2.0.0"); }, runtime,
       "invalid distribution metadata: content package does not support this Engine version"},
      {"unparsable engine version",
       [](ContentPackage& p, BuildManifest& b) {
         // The leading zero makes the version unparsable, and the missing "editor" would be an
         // error of its own. Two faults at once reveal which check runs first.
         b.version = "01.2.3";
         p.required_components = {"runtime", "editor"};
       },
       runtime, "version"},
  };
  for (const auto& c : cases) {
    ContentPackage package = valid_package();
    // A copy, so that the spoiled version of one case can't reach the next.
    BuildManifest changed = build;
    c.change(package, changed);
    auto checked = check_content_engine_compatibility(package, changed, c.installed);
    const std::string got = checked ? "ok" : checked.error().display();
    if (c.expected == "version") {
      // The component and range messages both contain "content package". Its absence, together
      // with a result other than "ok", shows that the version was parsed before the components
      // were compared.
      EXPECT_EQ(got.find("content package"), std::string::npos) << got;
      EXPECT_NE(got, "ok");
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace zoq::distribution
