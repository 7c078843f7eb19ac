/*
 * Covers the plugin lockfile and the project requirements it is tied to. Broken locks and
 * requirements are serialized without validation and then parsed, and the error text is compared
 * with a table. The checked writer is tested for stable bytes and for refusing an invalid lock.
 * The last test links the two halves: a lock stores the digest of the requirements text, and
 * freshness needs that digest to match and the text to be valid.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::distribution {
namespace {

// Dereferences without a check, so the text must be a valid version.
PluginVersion version(std::string_view text) { return *parse_plugin_version(text); }

// Artifact name, manifest path and digest all derive from the package: noise gives noise-linux and
// a path ending in noise-linux/artifact.json. Two calls with different packages therefore never
// clash by accident. Trusted provenance comes with a repository digest, as the rules require of
// that mode.
LockedArtifact artifact(std::string plugin, std::string package) {
  return {std::move(plugin), package, package + "-linux",
          {"plugins/artifacts/zoq-1.2.3/" + package + "-linux/artifact.json", 900, testing::fake_hex(package, 64)},
          {Provenance::trusted_tuf, testing::fake_hex("root", 64)}};
}

// terrain 1.2.0 requires noise 0.3.0; one artifact each.
PluginLock valid_lock() {
  PluginResolution resolution;
  resolution.native = {"zoq-1.2.3", "linux-x86_64-gcc", Platform::linux_, Architecture::x86_64,
                       Configuration::shipping};
  // Rows address these lists by position: in both, index 0 is terrain and index 1 is noise.
  // Reordering them would change what many rows test.
  resolution.plugins = {{"org.zoq.terrain", version("1.2.0"), {"org.zoq.noise"}}, {"org.zoq.noise", version("0.3.0"), {}}};
  resolution.artifacts = {artifact("org.zoq.terrain", "terrain"), artifact("org.zoq.noise", "noise")};
  return {1, LockKind::plugin_lock, testing::fake_hex("requirements", 64), {resolution}};
}

std::string outcome(const PluginLock& lock) {
  // Uses the serializer that does not validate; write_plugin_lock_json would refuse a broken lock
  // before the parser saw it.
  auto parsed = parse_plugin_lock(serialize_plugin_lock_pretty(lock));
  return parsed ? "ok" : parsed.error().display();
}

TEST(PluginLockRules, EachRuleReportsItsMessage) {
  // The explicit reference return type matters: without it the lambda would return a copy and the
  // rows' edits would be lost.
  auto first = [](PluginLock& l) -> PluginResolution& { return l.resolutions[0]; };
  struct Case {
    const char* what;
    std::function<void(PluginLock&)> change;
    std::string message;
  } cases[] = {
      {"valid", [](PluginLock&) {}, "ok"},
      {"empty resolution", [&](PluginLock& l) { first(l).plugins.clear(), first(l).artifacts.clear(); }, "ok"},
      {"schema", [](PluginLock& l) { l.schema_version = 2; }, "unsupported plugin schema version"},
      {"upper-case digest", [](PluginLock& l) { l.requirements_sha256[0] = 'A'; }, "invalid requirements digest"},
      {"no resolution", [](PluginLock& l) { l.resolutions.clear(); }, "invalid list size"},
      {"33 resolutions", [](PluginLock& l) {
         // Adds 32 copies to the one already there. Each gets its own engine build, build-1 to
         // build-32, so neither the duplicate item nor the duplicate target rule can apply and
         // only the count of 33 is at fault.
         for (int i = 1; i < 33; ++i) {
           l.resolutions.push_back(l.resolutions[0]);
           l.resolutions.back().native.engine_build = "build-" + std::to_string(i);
         }
       }, "invalid list size"},
      {"same resolution twice", [](PluginLock& l) { l.resolutions.push_back(l.resolutions[0]); }, "duplicate list item"},
      {"same target, other plugins", [](PluginLock& l) {
         // Changing a plugin version makes the two resolutions unequal, so the list rule passes
         // them. They still share a native target, and a lock may hold one resolution per target.
         l.resolutions.push_back(l.resolutions[0]);
         l.resolutions[1].plugins[1].version = version("0.4.0");
       }, "duplicate lock target"},
      {"engine build", [&](PluginLock& l) { first(l).native.engine_build = "Zoq"; }, "invalid identifier: Zoq"},
      {"one plugin at two versions", [&](PluginLock& l) {
         // A plugin is selected once per resolution; a different version does not make it a
         // different plugin.
         first(l).plugins.push_back({"org.zoq.noise", version("0.4.0"), {}});
       }, "duplicate selected plugin"},
      {"requires an unselected plugin", [&](PluginLock& l) { first(l).plugins[1].requires_ = {"org.zoq.sky"}; },
       "unknown or self-referencing dependency"},
      {"requires itself", [&](PluginLock& l) { first(l).plugins[1].requires_ = {"org.zoq.noise"}; },
       "unknown or self-referencing dependency"},
      {"cycle", [&](PluginLock& l) { first(l).plugins[1].requires_ = {"org.zoq.terrain"}; }, "cyclic dependencies"},
      {"repeated requires", [&](PluginLock& l) { first(l).plugins[0].requires_.push_back("org.zoq.noise"); },
       "duplicate list item"},
      {"artifact of an unselected plugin", [&](PluginLock& l) { first(l).artifacts[1].plugin = "org.zoq.sky"; },
       "duplicate package/artifact or missing owning plugin"},
      {"package reused", [&](PluginLock& l) {
         // The artifact name is changed so that the repeated package is the only clash.
         first(l).artifacts.push_back(artifact("org.zoq.noise", "noise"));
         first(l).artifacts.back().artifact = "noise-other";
       }, "duplicate package/artifact or missing owning plugin"},
      {"second artifact of one plugin", [&](PluginLock& l) {
         // One plugin may own several artifacts as long as their packages differ.
         first(l).artifacts.push_back(artifact("org.zoq.noise", "noise-data"));
       }, "ok"},
      {"plugin without artifact", [&](PluginLock& l) { first(l).artifacts.pop_back(); },
       "selected plugin has no package artifact"},
      {"manifest target", [&](PluginLock& l) { first(l).artifacts[0].manifest.sha256.pop_back(); },
       "invalid target size or SHA-256"},
      {"trusted without repository", [&](PluginLock& l) { first(l).artifacts[0].provenance.repository.reset(); },
       "invalid plugin artifact trust provenance"},
      {"63-digit repository", [&](PluginLock& l) { first(l).artifacts[0].provenance.repository->pop_back(); },
       "invalid pinned TUF root digest"},
      {"local with repository", [&](PluginLock& l) { first(l).artifacts[0].provenance.mode = Provenance::explicit_local; },
       "invalid plugin artifact trust provenance"},
  };
  for (const auto& c : cases) {
    // Each row edits its own copy, so rows can be added or moved freely.
    PluginLock lock = valid_lock();
    c.change(lock);
    const std::string expected = c.message == "ok" ? "ok" : "invalid distribution metadata: " + c.message;
    EXPECT_EQ(outcome(lock), expected) << c.what;
  }
}

TEST(PluginLockRules, WriterBytesReadBackAndRepeat) {
  PluginLock lock = valid_lock();
  // An explicit local artifact must have no repository, which gives the writer an absent optional
  // to deal with.
  lock.resolutions[0].artifacts[1].provenance = {Provenance::explicit_local, std::nullopt};
  auto bytes = write_plugin_lock_json(lock);
  ASSERT_TRUE(bytes) << bytes.error().display();
  // Absent values are left out of the output rather than written as null.
  EXPECT_EQ(bytes->find("null"), std::string::npos);
  // Empty lists, by contrast, are written; noise requires nothing and still shows the key.
  EXPECT_NE(bytes->find("\"requires\": []"), std::string::npos);
  // The output ends at the closing brace, with no newline after it.
  EXPECT_EQ(bytes->back(), '}');
  auto back = parse_plugin_lock(*bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, lock);
  // Writing what was read must give identical bytes, so rewriting an unchanged lock causes no
  // difference.
  EXPECT_EQ(*write_plugin_lock_json(*back), *bytes);

  // The writer applies the lock rules too and reports the same message as the parser.
  lock.resolutions[0].plugins[0].requires_ = {"org.zoq.sky"};
  EXPECT_EQ(write_plugin_lock_json(lock).error().display(),
            "invalid distribution metadata: unknown or self-referencing dependency");
}

// Returns JSON text, not a struct, because freshness depends on the exact bytes. Nothing is
// validated here, so a change may produce requirements that the parser refuses.
std::string requirements_text(std::function<void(ProjectPluginRequirements&)> change) {
  ProjectPluginRequirements requirements{1, RequirementsKind::plugin_requirements, {}, {}, {}};
  requirements.plugins = {{"org.zoq.terrain", {}, DependencyMode::required, std::nullopt}};
  requirements.required_capabilities = {"zoq.water"};
  change(requirements);
  return serialize_project_plugin_requirements(requirements);
}

TEST(PluginLockRules, RequirementRules) {
  using R = ProjectPluginRequirements;
  struct Case {
    const char* what;
    std::function<void(R&)> change;
    std::string message;
  } cases[] = {
      {"valid", [](R&) {}, "ok"},
      {"schema", [](R& r) { r.schema_version = 0; }, "unsupported plugin schema version"},
      {"conflict declared", [](R& r) { r.plugins[0].mode = DependencyMode::incompatible; },
       "project requirements cannot declare conflicts"},
      {"overlap before conflict", [](R& r) {
         // The copied entry overlaps the first and also declares a conflict; the overlap must be
         // reported.
         r.plugins.push_back(r.plugins[0]);
         r.plugins[1].mode = DependencyMode::incompatible;
       }, "overlapping dependencies on org.zoq.terrain"},
      {"one-segment capability", [](R& r) { r.required_capabilities = {"water"}; }, "invalid required capability ID"},
      {"repeated capability", [](R& r) { r.required_capabilities.push_back("zoq.water"); }, "duplicate list item"},
      {"manifests in two cases", [](R& r) {
         // The paths differ only in A and a, so they are distinct list items but would be the same
         // file on a file system that ignores case.
         r.local_manifests = {RawPath("plugins/A/plugin.json"), RawPath("plugins/a/plugin.json")};
       }, "case-colliding local manifest path"},
      {"same manifest twice", [](R& r) {
         // Identical paths are caught earlier, by the general list rule, with its own message.
         r.local_manifests = {RawPath("plugins/a/plugin.json"), RawPath("plugins/a/plugin.json")};
       }, "duplicate list item"},
      {"manifest outside", [](R& r) { r.local_manifests = {RawPath("../plugin.json")}; },
       "unsafe relative path: ../plugin.json"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_project_plugin_requirements(requirements_text(c.change));
    const std::string expected = c.message == "ok" ? "ok" : "invalid distribution metadata: " + c.message;
    EXPECT_EQ(parsed ? "ok" : parsed.error().display(), expected) << c.what;
  }
}

TEST(PluginLockRules, FreshnessHashesTheExactBytesAfterTheyRead) {
  const std::string text = requirements_text([](ProjectPluginRequirements&) {});
  PluginLock lock = valid_lock();
  // The digest is taken over the text exactly as written, not over the parsed values.
  lock.requirements_sha256 = plugin_requirements_sha256(text);
  EXPECT_TRUE(check_plugin_lock_fresh(lock, text));
  // A trailing newline leaves the JSON meaning the same, but the bytes differ, so the lock counts
  // as stale.
  EXPECT_EQ(check_plugin_lock_fresh(lock, text + "\n").error().display(),
            "invalid distribution metadata: stale plugin lockfile");

  const std::string invalid =
      requirements_text([](ProjectPluginRequirements& r) { r.plugins[0].mode = DependencyMode::incompatible; });
  // The digest is made to match, so staleness cannot be the cause of the failure: a matching
  // digest does not excuse requirements that break the rules.
  lock.requirements_sha256 = plugin_requirements_sha256(invalid);
  EXPECT_EQ(check_plugin_lock_fresh(lock, invalid).error().display(),
            "invalid distribution metadata: project requirements cannot declare conflicts");
  // A literal digest pins the hash function itself; the checks above only compare its output with
  // its own output.
  EXPECT_EQ(plugin_requirements_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace zoq::distribution
