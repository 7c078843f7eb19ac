/*
 * Takes a valid plugin artifact, alters it, and compares the exact text the parser reports.
 * Artifacts travel as compact JSON through parse_plugin_artifact, so the rules are exercised on
 * the path real input takes. The table holds one small change per row and shares nothing between
 * rows but a constant string. Two further tests build large or deep inventories, where the record
 * limit and the directory case check matter.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zoq/distribution/plugin/plugin_artifact_rules.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::distribution {
namespace {

// The path seeds the digest, so records with different paths need no hand-written hashes. Size is
// 1, which keeps totals small even for tens of thousands of records, and the default mode 420 is
// octal 0644.
FileEntry file(std::string path, std::uint32_t mode = 420) {
  return {path, 1, testing::fake_hex(path, 64), mode};
}

PluginArtifact valid() { return testing::valid_plugin_artifact(testing::valid_plugin_manifest()); }

// Error text comes from display(), which carries the common prefix that the table leaves out.
std::string outcome(const PluginArtifact& artifact) {
  auto parsed = parse_plugin_artifact(write_compact_json(artifact));
  return parsed ? "ok" : parsed.error().display();
}

TEST(PluginArtifactRules, EachRuleReportsItsMessage) {
  const std::string upper_revision(40, 'A');
  struct Case {
    const char* what;
    // Edits the struct before it is serialized, so a row can hold values the parser must refuse.
    std::function<void(PluginArtifact&)> change;
    std::string message;
  } cases[] = {
      {"valid", [](PluginArtifact&) {}, "ok"},
      {"schema", [](PluginArtifact& a) { a.schema_version = 0; }, "unsupported plugin schema version"},
      {"package", [](PluginArtifact& a) { a.package = "Terrain"; }, "invalid identifier: Terrain"},
      {"plugin build", [](PluginArtifact& a) { a.plugin_build = ""; }, "invalid identifier: "},
      {"upper-case revision", [&](PluginArtifact& a) { a.source_revision = upper_revision; },
       "invalid plugin source revision"},
      {"39-digit revision", [](PluginArtifact& a) { a.source_revision.pop_back(); }, "invalid plugin source revision"},
      {"abi", [](PluginArtifact& a) { a.native.abi = "GCC"; }, "invalid identifier: GCC"},
      {"manifest digest", [](PluginArtifact& a) { a.plugin_manifest.sha256[0] = 'E'; }, "invalid target size or SHA-256"},
      {"archive path", [](PluginArtifact& a) { a.archive.target.path = "a//b.zip"; }, "unsafe relative path: a//b.zip"},
      {"targets collide in case",
       [](PluginArtifact& a) {
         // The archive takes the manifest path first and only then is the manifest's first letter
         // replaced. In the other order both paths would be identical and the row would no longer
         // cover names that differ in case.
         a.archive.target.path = a.plugin_manifest.path;
         a.plugin_manifest.path[0] = 'P';
       },
       "manifest and archive targets collide"},
      {"self package dependency", [](PluginArtifact& a) { a.dependencies = {{a.package, {}}}; },
       "duplicate or self package dependency"},
      {"two ranges on one package", [](PluginArtifact& a) {
         // The two entries differ in their last field, so they are not equal list items, and the
         // rule of one entry per package has to catch them. The next row repeats an identical
         // entry and gets the list message instead.
         a.dependencies = {{"noise", {}}, {"noise", {std::nullopt, std::nullopt, std::nullopt, true}}};
       }, "duplicate or self package dependency"},
      {"same dependency twice", [](PluginArtifact& a) { a.dependencies = {{"noise", {}}, {"noise", {}}}; },
       "duplicate list item"},
      {"mount sources in case", [](PluginArtifact& a) { a.resources.push_back({"more", RawPath("CONTENT")}); },
       "duplicate resource mount or source"},
      {"empty inventory", [](PluginArtifact& a) { a.inventory.clear(); }, "invalid file inventory size"},
      {"mode 0777", [](PluginArtifact& a) { a.inventory[0].mode = 511; }, "invalid inventory record"},
      {"mode 0664", [](PluginArtifact& a) { a.inventory[0].mode = 436; }, "invalid inventory record"},
      {"upper-case digest", [](PluginArtifact& a) { a.inventory[0].sha256[5] = 'F'; }, "invalid inventory record"},
      {"unsafe path before size", [](PluginArtifact& a) {
         // Two faults in one record: con is a reserved device name on Windows, and 2^60 is above
         // 2^53 - 1. The path message must win.
         a.inventory[0].path = "bin/con.dll";
         a.inventory[0].size = 1ull << 60;
       }, "unsafe relative path: bin/con.dll"},
      {"total past 2^53 - 1", [](PluginArtifact& a) {
         // The bound itself is a legal size for one record, so the error comes from the sum once
         // the other records are added.
         a.inventory[0].size = 9007199254740991ull;
       }, "aggregate package size overflow"},
      {"reserved launcher directory", [](PluginArtifact& a) { a.inventory.push_back(file(".Zoq-Launcher/x")); },
       "reserved path or overlapping file ownership"},
      {"reserved receipt", [](PluginArtifact& a) { a.inventory.push_back(file("ZoqInstallation.json")); },
       "reserved path or overlapping file ownership"},
      {"reserved build manifest", [](PluginArtifact& a) { a.inventory.push_back(file("zoqbuildmanifest.json")); },
       "reserved path or overlapping file ownership"},
      {"receipt name below the top", [](PluginArtifact& a) { a.inventory.push_back(file("sub/zoqinstallation.json")); },
       "ok"},
      {"one file in two cases", [](PluginArtifact& a) { a.inventory.push_back(file("bin/LIBCORE.so")); },
       "reserved path or overlapping file ownership"},
      {"directory in two cases", [](PluginArtifact& a) { a.inventory.push_back(file("Bin/b.dll")); },
       "case-colliding directory names"},
      {"file and directory", [](PluginArtifact& a) {
         // The file is data and the directory is DATA, so a file and a directory conflict even
         // when their spelling differs in case.
         a.inventory.push_back(file("data"));
         a.inventory.push_back(file("DATA/x.bin"));
       }, "file/directory path conflict"},
      {"conflict reported after every record", [](PluginArtifact& a) {
         // The conflict between data and data/x.bin exists before the last record is reached, yet
         // the bad path in that last record is reported. Conflicts between files and directories
         // are therefore settled after the single-record checks.
         a.inventory.insert(a.inventory.begin(), file("data"));
         a.inventory.push_back(file("data/x.bin"));
         a.inventory.push_back(file("bad//path"));
       }, "unsafe relative path: bad//path"},
      {"module in other case", [](PluginArtifact& a) { a.modules[0].path = RawPath("Bin/libcore.so"); },
       "duplicate module or module is missing from its owning artifact"},
      {"module naming a directory", [](PluginArtifact& a) { a.modules[0].path = RawPath("bin"); },
       "duplicate module or module is missing from its owning artifact"},
      {"module id twice", [](PluginArtifact& a) {
         // The second module gets a real inventory file, so its repeated id is the only thing left
         // to refuse.
         a.inventory.push_back(file("bin/libextra.so"));
         a.modules.push_back({"core", RawPath("bin/libextra.so")});
       }, "duplicate module or module is missing from its owning artifact"},
      {"module local id", [](PluginArtifact& a) { a.modules[0].id = "Core"; }, "invalid local ID: Core"},
      {"mount in other case", [](PluginArtifact& a) {
         // Mount sources must match the inventory's spelling exactly, although collisions
         // elsewhere ignore case.
         a.resources[0].source = RawPath("content");
       }, "mount directory is missing from its owning artifact"},
      {"mount naming a file", [](PluginArtifact& a) {
         // The path is present in the inventory, but as a file, and a mount needs a directory.
         a.resources[0].source = RawPath("Content/readme.txt");
       }, "mount directory is missing from its owning artifact"},
      {"mount over subdirectories only", [](PluginArtifact& a) {
         // Directories are implied by file paths at any depth: Content counts as present because a
         // file lies two levels further down.
         a.inventory[1].path = "Content/deep/er/readme.txt";
       }, "ok"},
      {"nested mount in other case", [](PluginArtifact& a) {
         // The exact-case rule applies to every segment of a mount: Content matches, but deep does
         // not match Deep.
         a.inventory[1].path = "Content/Deep/readme.txt";
         a.resources[0].source = RawPath("Content/deep");
       }, "mount directory is missing from its owning artifact"},
  };
  for (const auto& c : cases) {
    // A fresh artifact per row keeps one change from leaking into the next.
    PluginArtifact artifact = valid();
    c.change(artifact);
    const std::string expected = c.message == "ok" ? "ok" : "invalid distribution metadata: " + c.message;
    EXPECT_EQ(outcome(artifact), expected) << c.what;
  }
}

TEST(PluginArtifactRules, InventoryHoldsOneTo65536Records) {
  PluginArtifact artifact = valid();
  // Modules and resources must go along with the inventory, because they point at files and
  // directories that are no longer there.
  artifact.inventory.clear();
  artifact.modules.clear();
  artifact.resources.clear();
  // Names are unique through i, while i % 97 spreads the files over 97 directories; i = 100 gives
  // d3/f100.
  for (int i = 0; i < 65536; ++i) artifact.inventory.push_back(file("d" + std::to_string(i % 97) + "/f" + std::to_string(i)));
  EXPECT_EQ(outcome(artifact), "ok");
  // Record 65537 has a valid, unused path, so only the count is wrong.
  artifact.inventory.push_back(file("last"));
  EXPECT_EQ(outcome(artifact), "invalid distribution metadata: invalid file inventory size");
}

TEST(PluginArtifactRules, DeepPathsCompareEachDirectoryOnce) {
  // A shared 500-segment prefix spelled one way, then a leaf directory spelled
  // another way at the very end: only the deepest level differs.
  std::string prefix;
  for (int i = 0; i < 500; ++i) prefix += "s/";
  PluginArtifact artifact = valid();
  // Two files in the same directory with the same spelling are fine, however deep they lie.
  artifact.inventory.push_back(file(prefix + "leaf/a"));
  artifact.inventory.push_back(file(prefix + "leaf/b"));
  EXPECT_EQ(outcome(artifact), "ok");
  // Leaf meets leaf below 500 identical levels, so a check that stopped early would miss the
  // collision.
  artifact.inventory.push_back(file(prefix + "Leaf/c"));
  EXPECT_EQ(outcome(artifact), "invalid distribution metadata: case-colliding directory names");
}

}  // namespace
}  // namespace zoq::distribution
