/*
 * Tests reading a plugin environment index and discovering the plugin artifacts its roots name.
 * The first test feeds index bytes straight to the parser; the Discovery tests write plugin roots
 * into a temporary directory, write an index beside them and run the whole discovery on real
 * files. The expected texts fix which check refuses an input: the rules for the index, the path
 * rules, the integrity of the manifest, the match of identities or the shared size budget.
 */
#include "zoq/distribution/plugin_environment/explicit_plugin_artifacts.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/testing/local_plugin_root.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using zoq::testing::write_file;

// Roots are pasted in without escaping, so a caller writes JSON escapes itself: the C++ literal
// "a\\tb" puts a backslash and a t into the file, which JSON reads as a tab.
std::string index_text(const std::vector<std::string>& roots, int schema = 1) {
  std::string text = R"({"schema_version":)" + std::to_string(schema) + R"(,"kind":"plugin-environment","roots":[)";
  // The first root gets an opening quote and later ones a comma before it, so {"a", "b"} becomes
  // "a","b" and an empty list leaves the brackets empty.
  for (std::size_t i = 0; i < roots.size(); ++i) text += (i ? ",\"" : "\"") + roots[i] + "\"";
  return text + "]}";
}

std::string outcome(const std::expected<PluginEnvironmentIndex, DistributionError>& parsed) {
  return parsed ? "ok" : parsed.error().display();
}

TEST(PluginEnvironmentIndexReader, LimitsAndRootRules) {
  // Shared by every root rule, so an empty, overlong, repeated or control-character root can't be
  // told apart by its message.
  const std::string bad_root = "invalid distribution metadata: invalid or duplicate plugin environment root";
  // Schema version and root count share this message too; a wrong schema with a valid count gives
  // the same text as 1025 roots.
  const std::string bad_count = "invalid distribution metadata: invalid plugin environment schema version or root count";
  std::vector<std::string> many(1024);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = "r" + std::to_string(i);
  std::vector<std::string> too_many = many;
  too_many.push_back("extra");
  std::string wide;
  // Each step adds one character of two UTF-8 bytes, giving 4096 characters in 8192 bytes. The
  // root is accepted, so the limit counts characters, not bytes.
  for (int i = 0; i < 4096; ++i) wide += "\xc3\xa9";
  const std::string empty_index = index_text({});
  struct Case {
    const char* what;
    std::string bytes;
    // The value "json" is a marker and not an expected text: it asks for a JSON error of any
    // wording.
    std::string result;
  } cases[] = {
      {"no roots", empty_index, "ok"},
      {"exactly 1 MiB", empty_index + std::string(1'048'576 - empty_index.size(), ' '), "ok"},
      {"one byte more", empty_index + std::string(1'048'577 - empty_index.size(), ' '),
       "invalid distribution metadata: metadata size limit exceeded"},
      {"1024 roots", index_text(many), "ok"},
      {"1025 roots", index_text(too_many), bad_count},
      {"schema 2", index_text({"."}, 2), bad_count},
      {"4096 two-byte characters", index_text({wide}), "ok"},
      {"4097 characters", index_text({wide + "a"}), bad_root},
      {"empty root", index_text({""}), bad_root},
      {"tab", index_text({"a\\tb"}), bad_root},
      {"delete byte", index_text({"a\x7f"}), bad_root},
      {"repeated root", index_text({"a", "b", "a"}), bad_root},
      {"other kind", R"({"schema_version":1,"kind":"plugin-lock","roots":[]})", "json"},
      {"unknown key", R"({"schema_version":1,"kind":"plugin-environment","roots":[],"x":1})", "json"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_plugin_environment_index(c.bytes);
    if (c.result == "json") {
      ASSERT_FALSE(parsed) << c.what;
      EXPECT_EQ(parsed.error().kind(), DistributionError::Kind::Json) << c.what;
    } else {
      EXPECT_EQ(outcome(parsed), c.result) << c.what;
    }
  }
}

// The index lies in base / "env", and relative roots are resolved from there, so "." means the env
// directory itself. The index is rewritten on each call, which lets one test try several root
// lists over the same files.
class Discovery : public ::testing::Test {
 protected:
  std::expected<ExplicitPluginArtifacts, DistributionError> discover(const std::vector<std::string>& roots) {
    write_file(index, index_text(roots));
    return discover_explicit_plugin_artifacts(index);
  }

  zoq::testing::TempDir tmp;
  // Made canonical because discovery refuses paths that cross links and the tests compare full
  // paths. The three members are initialised in this order, each from the one before it.
  fs::path base = fs::canonical(tmp.path());
  fs::path index = base / "env" / "index.json";
};

TEST_F(Discovery, DotRelativeAndAbsoluteRootsAreReadAndKeyedByArtifact) {
  const auto beside = zoq::testing::write_local_plugin_root(base / "env", "org.zoq.terrain");
  const auto below = zoq::testing::write_local_plugin_root(base / "env" / "plugins" / "noise", "org.zoq.noise");
  const auto elsewhere = zoq::testing::write_local_plugin_root(base / "far" / "sky", "org.zoq.sky");
  // Covers the three spellings of a root at once. The noise root also lies inside the terrain
  // root, and such nesting is allowed.
  const auto found = discover({".", "plugins/noise", elsewhere.directory.native()});
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 3u);
  std::vector<std::string> keys;
  for (const auto& [id, artifact] : *found) keys.push_back(id);
  // The roots were given as terrain, noise, sky; iteration follows the artifact identifiers
  // instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"noise-linux", "sky-linux", "terrain-linux"}));
  const ExplicitPluginArtifact& terrain = found->at("terrain-linux");
  EXPECT_EQ(terrain.root, base / "env");
  EXPECT_EQ(terrain.artifact, beside.package.artifact);
  EXPECT_EQ(terrain.manifest, beside.package.manifest);
  EXPECT_EQ(terrain.artifact_sha256, beside.package.artifact_target.sha256);
  EXPECT_EQ(terrain.artifact_size, beside.package.artifact_bytes.size());
  EXPECT_EQ(found->at("noise-linux").root, below.directory);
  // An index without roots is a valid empty environment, not an error.
  EXPECT_TRUE(discover({})->empty());
}

TEST_F(Discovery, RootFaultsEndTheDiscovery) {
  zoq::testing::write_local_plugin_root(base / "env", "org.zoq.terrain");
  // The same plugin written a second time yields the same artifact ID in another directory, which
  // separates that fault from one directory named twice.
  zoq::testing::write_local_plugin_root(base / "twin", "org.zoq.terrain");
  fs::create_directories(base / "real");
  zoq::testing::write_local_plugin_root(base / "real" / "p", "org.zoq.noise");
  // The plugin is reachable through this link, so the refusal of linked/p comes from the link and
  // not from a missing file. The message names the link itself, not the root below it.
  fs::create_directory_symlink(base / "real", base / "env" / "linked");
  const std::string invalid = "invalid distribution metadata: ";
  struct Case {
    const char* what;
    // The texts "." and the absolute env path differ, so the index accepts them as distinct; the
    // clash shows once both lead to one directory. In the same way ../twin exists on disk and is
    // refused for its form.
    std::vector<std::string> roots;
    std::string error;
  } cases[] = {
      {"dot and its absolute form", {".", (base / "env").native()},
       invalid + "duplicate physical plugin artifact directory"},
      {"one artifact in two roots", {".", (base / "twin").native()},
       invalid + "artifact ID terrain-linux occurs in several explicit roots"},
      {"backslash", {"plugins\\\\p"}, invalid + "unsafe relative path: plugins\\p"},
      {"parent step", {"../twin"}, invalid + "unsafe relative path: ../twin"},
      {"linked ancestor", {"linked/p"},
       invalid + "plugin path crosses a link or non-directory: " + (base / "env" / "linked").native()},
  };
  for (const Case& c : cases) {
    const auto found = discover(c.roots);
    ASSERT_FALSE(found) << c.what;
    EXPECT_EQ(found.error().display(), c.error) << c.what;
  }
  // A root that does not exist is a file system error, unlike the metadata errors above.
  const auto missing = discover({"absent"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), DistributionError::Kind::Io);
}

TEST_F(Discovery, ManifestMustMatchItsTargetAndTheArtifactIdentity) {
  auto root = zoq::testing::write_local_plugin_root(base / "env", "org.zoq.terrain");
  // One added blank keeps the manifest valid JSON but breaks the size and digest that the artifact
  // document records for it.
  write_file(base / "env" / root.package.artifact.plugin_manifest.path, root.package.manifest_bytes + " ");
  auto altered = discover({"."});
  ASSERT_FALSE(altered);
  EXPECT_EQ(altered.error().display(),
            "target integrity check failed: " + root.package.artifact.plugin_manifest.path);

  // The two versions differ in build metadata alone, +b against +a. Version precedence ignores
  // that part, so this shows that the identity check compares the complete version.
  auto manifest = zoq::testing::valid_plugin_manifest("org.zoq.terrain", "1.0.0+b");
  auto artifact = zoq::testing::valid_plugin_artifact(manifest);
  artifact.version = *parse_plugin_version("1.0.0+a");
  // Writes both documents again into the same root, so the manifest altered above is replaced and
  // the integrity check no longer hides the mismatch.
  zoq::testing::write_local_plugin_root(base / "env", manifest, artifact);
  auto mismatch = discover({"."});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(),
            "invalid distribution metadata: artifact and authored plugin identity do not match");
}

TEST_F(Discovery, MetadataBudgetIsSharedByAllRoots) {
  // Four artifact documents of 16 MiB pass one by one; their manifests push
  // the fourth root over 64 MiB.
  std::vector<std::string> roots;
  for (const char* name : {"a", "b", "c", "d"}) {
    auto manifest = zoq::testing::valid_plugin_manifest(std::string("org.zoq.") + name);
    const auto root =
        zoq::testing::write_local_plugin_root(base / "env" / name, manifest, zoq::testing::valid_plugin_artifact(manifest));
    const fs::path document = root.directory / "zoqPluginArtifact.json";
    fs::resize_file(document, 0);
    // Pads the document with blanks to exactly 16 MiB. Three roots make 48 MiB plus small
    // manifests and pass; four make 64 MiB before any manifest is counted.
    write_file(document, root.package.artifact_bytes + std::string(16'777'216 - root.package.artifact_bytes.size(), ' '));
    roots.push_back(name);
  }
  auto three = discover({"a", "b", "c"});
  ASSERT_TRUE(three) << three.error().display();
  auto four = discover(roots);
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().display(),
            "invalid distribution metadata: plugin discovery metadata exceeds its aggregate size limit");
}

}  // namespace
}  // namespace zoq::distribution
