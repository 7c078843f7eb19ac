/*
 * Checks how project plugin requirements are turned into a lock: which candidates are kept, in
 * what order they are tried, how the search backs out of conflicts, and the exact text of its
 * failures. Small helpers build version ranges, signed packages and requirement documents,
 * resolve() feeds them to the resolver with one fixed build, and picked() flattens the answer to a
 * string, so that a success and a failure are compared in the same way. A lock from one call is
 * often passed, sometimes edited, into the next to check version preference, repository pins and
 * kept resolutions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::distribution {
namespace {

// Two different repository digests. pkg() uses root_a unless told otherwise, so a package from
// root_b stands for the same plugin offered by another repository.
const std::string root_a = testing::fake_hex("root-a", 64);
const std::string root_b = testing::fake_hex("root-b", 64);

// Dereferences the parse result unchecked, so the text must be a valid version.
PluginVersion version(std::string_view text) { return *parse_plugin_version(text); }

// The ranges below are positional aggregates in the order exact, min_inclusive, max_exclusive,
// allow_prerelease. Reordering those fields would silently change what a helper means, as from()
// and below() differ only in position.
VersionRange any() { return {}; }
VersionRange exact(std::string_view v) { return {version(v), std::nullopt, std::nullopt, std::nullopt}; }
VersionRange below(std::string_view v) { return {std::nullopt, std::nullopt, version(v), std::nullopt}; }
VersionRange from(std::string_view v) { return {std::nullopt, version(v), std::nullopt, std::nullopt}; }
VersionRange with_prerelease() { return {std::nullopt, std::nullopt, std::nullopt, true}; }

PluginDependency dep(std::string id, VersionRange range = {}, DependencyMode mode = DependencyMode::required) {
  return {std::move(id), std::move(range), mode, std::nullopt};
}

using Change = std::function<void(PluginManifest&, PluginArtifact&)>;

// The artifact is derived from the manifest before the change runs. A change that alters the
// manifest therefore does not reach the artifact, and must edit both if they are to agree.
VerifiedPluginPackage pkg(std::string id, std::string_view v, Change change = {}, std::string repository = root_a) {
  PluginManifest manifest = testing::valid_plugin_manifest(std::move(id), v);
  PluginArtifact artifact = testing::valid_plugin_artifact(manifest);
  // An empty std::function tests false and is skipped; calling it would throw
  // std::bad_function_call.
  if (change) change(manifest, artifact);
  return testing::make_plugin_package(std::move(manifest), std::move(artifact), std::move(repository));
}

// The list is captured by copy because the returned function outlives the argument. It replaces
// the manifest's dependencies rather than adding to them.
Change needs(std::vector<PluginDependency> dependencies) {
  return [=](PluginManifest& m, PluginArtifact&) { m.dependencies = dependencies; };
}
// Replaces the capabilities with a single one. Leaving exclusive out keeps the flag unset, which
// is a separate input from an explicit false.
Change provides(std::string capability, std::optional<bool> exclusive = std::nullopt) {
  return [=](PluginManifest& m, PluginArtifact&) { m.capabilities = {{capability, exclusive}}; };
}
// Makes a candidate that passes the filter but fails once chosen, because no test supplies
// org.zoq.missing. This is how the tests force the search on to its next choice.
Change broken() { return needs({dep("org.zoq.missing")}); }

// The last empty list is for project-local modules; the one test that needs them builds its
// document by hand.
std::string requirements(std::vector<PluginDependency> plugins, std::vector<std::string> capabilities = {}) {
  return serialize_project_plugin_requirements(
      {1, RequirementsKind::plugin_requirements, std::move(plugins), std::move(capabilities), {}});
}

// The build is the same in each call, so tests imitate another build by editing the native target
// inside the lock instead.
std::expected<PluginLock, DistributionError> resolve(const std::string& text, const std::vector<VerifiedPluginPackage>& c,
                                                     const PluginLock* lock = nullptr, bool update = false) {
  return resolve_project_plugins(text, testing::valid_build_manifest(), c, lock, update);
}

// "id@version ..." of the new resolution, or the error's display text.
std::string picked(const std::expected<PluginLock, DistributionError>& lock) {
  if (!lock) return lock.error().display();
  std::string text;
  // The resolver puts the resolution for the current build last, behind those it keeps from an
  // older lock, so back() is the one just made.
  for (const auto& plugin : lock->resolutions.back().plugins) {
    text += (text.empty() ? "" : " ") + plugin.id.substr(plugin.id.rfind('.') + 1) + "@" + plugin.version.text();
  }
  return text;
}

// Each nested error brings its own copy of this text, so some expectations below contain it twice.
const std::string prefix = "invalid distribution metadata: ";

TEST(PluginResolution, EmptyRequirementsLockAnEmptyResolution) {
  const std::string text = requirements({});
  // The terrain candidate is compatible but nobody asks for it, so it must stay out of the lock.
  // An empty result is still recorded as a resolution for this build.
  auto lock = resolve(text, {pkg("org.zoq.terrain", "1.0.0")});
  ASSERT_TRUE(lock) << lock.error().display();
  ASSERT_EQ(lock->resolutions.size(), 1u);
  EXPECT_TRUE(lock->resolutions[0].plugins.empty());
  EXPECT_TRUE(lock->resolutions[0].artifacts.empty());
  EXPECT_EQ(lock->resolutions[0].native, native_target_of(testing::valid_build_manifest()));
  // The digest is taken over the exact requirement text, which a later test uses by adding one
  // space.
  EXPECT_EQ(lock->requirements_sha256, plugin_requirements_sha256(text));
}

TEST(PluginResolution, CandidatesAreFilteredBeforeTheSearch) {
  ProjectPluginRequirements local{1, RequirementsKind::plugin_requirements, {}, {}, {RawPath("plugins/a/plugin.json")}};
  // Same id and version, different repository. Both calls below get this pair: the first reports
  // the local module, which shows that this check comes before the conflict check.
  const auto conflicting = std::vector{pkg("org.zoq.terrain", "1.0.0"), pkg("org.zoq.terrain", "1.0.0", {}, root_b)};
  EXPECT_EQ(picked(resolve(serialize_project_plugin_requirements(local), conflicting)),
            prefix + "package project-local modules before resolving them from a repository");
  EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.terrain")}), conflicting)),
            prefix + "conflicting artifacts for plugin org.zoq.terrain at 1.0.0");

  // The same signed package twice is one candidate; an incompatible one is
  // dropped without a word.
  auto incompatible = pkg("org.zoq.terrain", "2.0.0", [](PluginManifest& m, PluginArtifact&) {
    // An engine API range that the fixture build does not meet, so 2.0.0 would win on version but
    // is removed before the search.
    m.engine_api = exact("9.0.0");
  });
  EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.terrain")}),
                           {pkg("org.zoq.terrain", "1.0.0"), incompatible, pkg("org.zoq.terrain", "1.0.0")})),
            "terrain@1.0.0");
  // With its only candidate filtered out, the plugin is reported just as if none had been offered;
  // the text does not mention the engine API. Unset bounds print as None.
  EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.terrain")}), {incompatible})),
            prefix + "no compatible candidate for plugin org.zoq.terrain (VersionRange { exact: None, min_inclusive: "
                     "None, max_exclusive: None, allow_prerelease: None })");
}

TEST(PluginResolution, CandidatesAreTriedStableThenNewestThenLowerBuild) {
  // Stable versions go first, so 1.5.0 beats 2.0.0-beta.1, and the beta is reached only when both
  // stable versions fail. Prerelease numbers compare as numbers: beta.10 is newer than beta.2.
  // Among equal versions the lower build is tried first: none before any, b10 before b2 because
  // they compare as text, 2 before 10 as numbers, numbers before words, and 2 before the longer
  // 2.1.
  struct Case {
    std::vector<VerifiedPluginPackage> candidates;
    std::string picked;
  } cases[] = {
      {{pkg("org.zoq.t", "1.0.0"), pkg("org.zoq.t", "2.0.0-beta.1"), pkg("org.zoq.t", "1.5.0")}, "t@1.5.0"},
      {{pkg("org.zoq.t", "1.0.0"), pkg("org.zoq.t", "2.0.0-beta.1"), pkg("org.zoq.t", "1.5.0", broken())}, "t@1.0.0"},
      {{pkg("org.zoq.t", "1.0.0", broken()), pkg("org.zoq.t", "2.0.0-beta.1"), pkg("org.zoq.t", "1.5.0", broken())},
       "t@2.0.0-beta.1"},
      {{pkg("org.zoq.t", "2.0.0-beta.2"), pkg("org.zoq.t", "2.0.0-beta.10")}, "t@2.0.0-beta.10"},
      {{pkg("org.zoq.t", "1.0.0+b2"), pkg("org.zoq.t", "1.0.0+b10"), pkg("org.zoq.t", "1.0.0")}, "t@1.0.0"},
      {{pkg("org.zoq.t", "1.0.0+b2"), pkg("org.zoq.t", "1.0.0+b10")}, "t@1.0.0+b10"},
      {{pkg("org.zoq.t", "1.0.0+10"), pkg("org.zoq.t", "1.0.0+2"), pkg("org.zoq.t", "1.0.0+x")}, "t@1.0.0+2"},
      {{pkg("org.zoq.t", "1.0.0+2.1"), pkg("org.zoq.t", "1.0.0+2")}, "t@1.0.0+2"},
  };
  for (const auto& c : cases) {
    // Prereleases are allowed in each case, so where a beta loses, it loses on order and not
    // because the range excluded it.
    EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.t", with_prerelease())}), c.candidates)), c.picked);
  }
}

TEST(PluginResolution, LockedCandidatesComeFirstUnlessUpdating) {
  const std::vector candidates{pkg("org.zoq.t", "1.0.0"), pkg("org.zoq.t", "1.5.0")};
  const std::string text = requirements({dep("org.zoq.t")});
  // The exact requirement serves only to produce a lock that holds the older version. The later
  // calls use the open requirement, so the locked version is preferred even though the requirement
  // text has changed.
  auto first = resolve(requirements({dep("org.zoq.t", exact("1.0.0"))}), candidates);
  ASSERT_TRUE(first);
  EXPECT_EQ(picked(resolve(text, candidates, &*first)), "t@1.0.0");
  // With update set the locked version loses its head start and the usual newest-first order gives
  // 1.5.0.
  EXPECT_EQ(picked(resolve(text, candidates, &*first, true)), "t@1.5.0");

  // Changing the configuration makes the locked resolution belong to another build, so its version
  // is no longer preferred. Its repository pin does no harm here, as both candidates come from
  // root_a.
  PluginLock other_build = *first;
  other_build.resolutions[0].native.configuration = Configuration::dev;
  EXPECT_EQ(picked(resolve(text, candidates, &other_build)), "t@1.5.0");
}

TEST(PluginResolution, ResolutionsOfOtherBuildsStayOnlyForTheSameRequirements) {
  const std::string text = requirements({dep("org.zoq.t")});
  auto lock = resolve(text, {pkg("org.zoq.t", "1.0.0")});
  ASSERT_TRUE(lock);
  PluginLock existing = *lock;
  // Turns the fresh resolution into one for another build; the fixture build is zoq-1.2.3.
  existing.resolutions[0].native.engine_build = "zoq-1.2.2";
  existing.resolutions.push_back(*lock->resolutions.begin());  // this build's, replaced

  auto kept = resolve(text, {pkg("org.zoq.t", "1.0.0")}, &existing);
  ASSERT_TRUE(kept) << kept.error().display();
  // The old lock held two resolutions and so does the new one: the other build's is carried over,
  // and this build's is replaced instead of being added a second time.
  ASSERT_EQ(kept->resolutions.size(), 2u);
  EXPECT_EQ(kept->resolutions[0].native.engine_build, "zoq-1.2.2");
  EXPECT_EQ(kept->resolutions[1].native.engine_build, "zoq-1.2.3");

  // One trailing space changes the digest of the text but not what it asks for. That is enough to
  // drop the other build's resolution, since it was made for a different text.
  auto changed = resolve(text + " ", {pkg("org.zoq.t", "1.0.0")}, &existing);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->resolutions.size(), 1u);
  EXPECT_EQ(changed->resolutions[0].native.engine_build, "zoq-1.2.3");
}

TEST(PluginResolution, ConflictsBacktrack) {
  // b (one candidate) is decided first and fixes c at 1.0.0; a 2.0.0 needs
  // c 2.x, so a falls back to 1.0.0.
  const std::vector candidates{
      pkg("org.zoq.a", "2.0.0", needs({dep("org.zoq.c", from("2.0.0"))})),
      pkg("org.zoq.a", "1.0.0", needs({dep("org.zoq.c", below("2.0.0"))})),
      pkg("org.zoq.b", "1.0.0", needs({dep("org.zoq.c", exact("1.0.0"))})),
      pkg("org.zoq.c", "1.0.0"),
      pkg("org.zoq.c", "2.0.0"),
  };
  auto lock = resolve(requirements({dep("org.zoq.a"), dep("org.zoq.b")}), candidates);
  // Plugins are listed by id, not in the order in which they were decided: b was chosen before a.
  EXPECT_EQ(picked(lock), "a@1.0.0 b@1.0.0 c@1.0.0");
  ASSERT_TRUE(lock);
  const auto& resolution = lock->resolutions[0];
  EXPECT_EQ(resolution.plugins[0].requires_, std::vector<std::string>{"org.zoq.c"});
  // Artifacts run parallel to plugins, so index 0 is a. It must equal candidates[1], the 1.0.0
  // package, which shows that nothing of the abandoned 2.0.0 choice is left.
  EXPECT_EQ(resolution.artifacts[0], clone_verified_plugin_package(candidates[1]));
}

TEST(PluginResolution, FailuresNestWithTheirDemands) {
  // The golden nested text: one level of "cannot resolve" around the inner
  // display text, prefix included.
  const std::vector candidates{pkg("org.zoq.a", "1.0.0", needs({dep("org.zoq.b", exact("2.0.0"))})),
                               pkg("org.zoq.b", "1.0.0")};
  EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.a")}), candidates)),
            prefix + "cannot resolve plugin org.zoq.a (VersionRange { exact: None, min_inclusive: None, max_exclusive: "
                     "None, allow_prerelease: None }): " + prefix +
                "no compatible candidate for plugin org.zoq.b (VersionRange { exact: Some(Version(Version { major: 2, "
                "minor: 0, patch: 0 })), min_inclusive: None, max_exclusive: None, allow_prerelease: None })");

  // Constraint texts name the mode.
  const std::vector clash{pkg("org.zoq.a", "1.0.0", needs({dep("org.zoq.b", any(), DependencyMode::incompatible)})),
                          pkg("org.zoq.b", "1.0.0")};
  // Both plugins have one candidate, so the earlier demand, b, is settled first and a then objects
  // to it. The message sits inside an outer "cannot resolve" text, hence the search for a
  // substring.
  const std::string text = picked(resolve(requirements({dep("org.zoq.b"), dep("org.zoq.a")}), clash));
  EXPECT_NE(text.find(prefix + "plugin org.zoq.b selected at 1.0.0 violates Incompatible constraint VersionRange { exact: "
                               "None, min_inclusive: None, max_exclusive: None, allow_prerelease: None }"),
            std::string::npos)
      << text;
}

TEST(PluginResolution, DemandsWithFewestCandidatesFirstTiesKeepTheEarlier) {
  // Both versions lack a dependency, so whichever plugin is tried first fails, and the outermost
  // error names it. That makes the order of decisions visible.
  auto failing = [](std::string id) {
    return std::vector{pkg(id, "1.0.0", broken()), pkg(id, "2.0.0", broken())};
  };
  std::vector<VerifiedPluginPackage> candidates;
  for (auto id : {"org.zoq.a", "org.zoq.b"}) {
    auto two = failing(id);
    candidates.insert(candidates.end(), two.begin(), two.end());
  }
  // Two candidates each is a tie. Candidates are supplied a before b but required b before a, so
  // naming b shows that the order of the requirements decides.
  EXPECT_TRUE(picked(resolve(requirements({dep("org.zoq.b"), dep("org.zoq.a")}), candidates))
                  .starts_with(prefix + "cannot resolve plugin org.zoq.b "));
  // The list is a 1.0.0, a 2.0.0, b 1.0.0, b 2.0.0, so index 1 removes a 2.0.0. With one candidate
  // against two, a now goes first although it is listed second.
  candidates.erase(candidates.begin() + 1);  // a now has one candidate
  EXPECT_TRUE(picked(resolve(requirements({dep("org.zoq.b"), dep("org.zoq.a")}), candidates))
                  .starts_with(prefix + "cannot resolve plugin org.zoq.a "));
}

TEST(PluginResolution, PinsKeepPluginsInTheirRepository) {
  const std::string text = requirements({dep("org.zoq.t")});
  auto lock = resolve(text, {pkg("org.zoq.t", "1.0.0")});
  ASSERT_TRUE(lock);
  // The lock pins the plugin to root_a, so the same version from root_b does not count. The
  // closing sentence tells the user that the pin, not the range, removed candidates.
  EXPECT_EQ(picked(resolve(text, {pkg("org.zoq.t", "1.0.0", {}, root_b)}, &*lock)),
            prefix + prefix +
                "no compatible candidate for plugin org.zoq.t (VersionRange { exact: None, min_inclusive: None, "
                "max_exclusive: None, allow_prerelease: None }). Candidates outside the pinned repository were "
                "excluded for org.zoq.t");
  // Updating frees the version but not the repository: 1.1.0 is newer, yet it comes from root_b,
  // so 1.0.0 stays.
  EXPECT_EQ(picked(resolve(text, {pkg("org.zoq.t", "1.1.0", {}, root_b), pkg("org.zoq.t", "1.0.0")}, &*lock, true)),
            "t@1.0.0");

  PluginLock two_pins = *lock;
  two_pins.resolutions.push_back(two_pins.resolutions[0]);
  // The second resolution is for another ABI and would not apply to this build, yet its pin is
  // still compared with the first. With no candidates passed, the conflict itself must be what is
  // reported.
  two_pins.resolutions[1].native.abi = "other";
  two_pins.resolutions[1].artifacts[0].provenance.repository = root_b;
  EXPECT_EQ(picked(resolve(text, {}, &two_pins)),
            prefix + "plugin org.zoq.t has conflicting repository pins in the project lock");
}

TEST(PluginResolution, CapabilitiesAndPackages) {
  const auto caps = std::vector<std::string>{"zoq.water"};
  EXPECT_EQ(picked(resolve(requirements({}, caps), {pkg("org.zoq.sea", "1.0.0", provides("zoq.water"))})), "sea@1.0.0");
  // A capability demand does not accept a prerelease provider.
  EXPECT_EQ(picked(resolve(requirements({}, caps), {pkg("org.zoq.sea", "2.0.0-rc.1", provides("zoq.water"))})),
            prefix + "no compatible candidate for capability zoq.water");
  // Nor does it when the same plugin is also listed with prereleases allowed: that permission
  // belongs to the plugin's demand and does not carry over to the capability.
  EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.sea", with_prerelease())}, caps),
                           {pkg("org.zoq.sea", "2.0.0-rc.1", provides("zoq.water"))})),
            prefix + "no compatible candidate for capability zoq.water");

  // Only lake's flag varies; sea leaves its own unset. One provider claiming exclusivity is enough
  // to make the pair fail.
  const auto two_providers = [](std::optional<bool> exclusive) {
    return std::vector{pkg("org.zoq.sea", "1.0.0", provides("zoq.water")),
                       pkg("org.zoq.lake", "1.0.0", provides("zoq.water", exclusive))};
  };
  // No capability is required here, so the exclusivity rule depends on what the selected plugins
  // provide and not on what the project asks for.
  const std::string both = requirements({dep("org.zoq.sea"), dep("org.zoq.lake")});
  EXPECT_EQ(picked(resolve(both, two_providers(false))), "lake@1.0.0 sea@1.0.0");
  EXPECT_NE(picked(resolve(both, two_providers(true))).find("multiple providers of exclusive capability zoq.water"),
            std::string::npos);

  // A package dependency selects the package's owner and counts as a requirement.
  auto user = pkg("org.zoq.user", "1.0.0", [](PluginManifest&, PluginArtifact& a) {
    // The dependency names a package, noise, and not a plugin id. Version 0.3.0 meets the minimum
    // of 0.2.0.
    a.dependencies = {{"noise", from("0.2.0")}};
  });
  auto lock = resolve(requirements({dep("org.zoq.user")}), {user, pkg("org.zoq.noise", "0.3.0")});
  EXPECT_EQ(picked(lock), "noise@0.3.0 user@1.0.0");
  ASSERT_TRUE(lock);
  // Index 1 is user, after noise. The package dependency is recorded under the id of the plugin
  // that owns it.
  EXPECT_EQ(lock->resolutions[0].plugins[1].requires_, std::vector<std::string>{"org.zoq.noise"});

  auto shared = [](std::string id) {
    // Gives two different plugins the same package name, which only one selected artifact may own.
    return pkg(id, "1.0.0", [](PluginManifest&, PluginArtifact& a) { a.package = "shared", a.artifact = a.plugin_build; });
  };
  EXPECT_NE(picked(resolve(requirements({dep("org.zoq.a"), dep("org.zoq.b")}), {shared("org.zoq.a"), shared("org.zoq.b")}))
                .find("multiple selected artifacts own package shared"),
            std::string::npos);
}

TEST(PluginResolution, OptionalDependenciesOnlyConstrainSelectedPlugins) {
  const std::vector candidates{pkg("org.zoq.a", "1.0.0", needs({dep("org.zoq.b", from("2.0.0"), DependencyMode::optional)})),
                               pkg("org.zoq.b", "1.0.0")};
  // An optional dependency neither pulls b in nor fails for want of version 2.0.0. Once the
  // project selects b itself, as below, its 1.0.0 falls short of the minimum and the constraint
  // applies.
  EXPECT_EQ(picked(resolve(requirements({dep("org.zoq.a")}), candidates)), "a@1.0.0");
  EXPECT_NE(picked(resolve(requirements({dep("org.zoq.a"), dep("org.zoq.b")}), candidates))
                .find("violates Optional constraint"),
            std::string::npos);
}

// p0 -> p1 -> ... -> p(depth-1) -> missing, `width` versions each: every
// choice fails, only after the whole chain below it was tried.
std::vector<VerifiedPluginPackage> failing_chain(int depth, int width) {
  std::vector<VerifiedPluginPackage> candidates;
  for (int level = 0; level < depth; ++level) {
    // With depth 3 the links are p0 to p1, p1 to p2 and p2 to missing. Trying everything costs
    // width + width^2 + ... + width^depth choices, so depth and width set the length of the
    // search.
    const std::string next = level + 1 < depth ? "org.chain.p" + std::to_string(level + 1) : "org.chain.missing";
    for (int v = 0; v < width; ++v) {
      candidates.push_back(pkg("org.chain.p" + std::to_string(level), "1.0." + std::to_string(v), needs({dep(next)})));
    }
  }
  return candidates;
}

TEST(PluginResolution, StepLimitArrivesUnwrapped) {
  const std::string limit = prefix + "plugin resolution exceeded the search limit";
  // Depth 15 and width 2 would need 65,534 choices, well over the limit of 10,000. Depth 10, used
  // at the end, needs 2,046 and so fails in the ordinary way.
  EXPECT_EQ(picked(resolve(requirements({dep("org.chain.p0")}), failing_chain(15, 2))), limit);
  // Below a single top candidate the limit is reached under that level's last
  // candidate; it must still not be wrapped in "cannot resolve".
  auto candidates = failing_chain(15, 2);
  candidates.push_back(pkg("org.chain.head", "1.0.0", needs({dep("org.chain.p0")})));
  EXPECT_EQ(picked(resolve(requirements({dep("org.chain.head")}), candidates)), limit);
  // Exactly 10,000 choices are tried: one demand with that many failing
  // candidates fails normally, one more candidate reaches the limit.
  std::vector<VerifiedPluginPackage> flat;
  for (int v = 0; v < 10'000; ++v) flat.push_back(pkg("org.flat.p", "1.0." + std::to_string(v), broken()));
  EXPECT_TRUE(picked(resolve(requirements({dep("org.flat.p")}), flat)).starts_with(prefix + "cannot resolve plugin"));
  // Candidate 10,001. The comparison is with the whole text, so the limit error must replace the
  // usual failure and not be nested in it.
  flat.push_back(pkg("org.flat.p", "1.0.10000", broken()));
  EXPECT_EQ(picked(resolve(requirements({dep("org.flat.p")}), flat)), limit);
  // A search of fewer steps fails normally.
  EXPECT_TRUE(picked(resolve(requirements({dep("org.chain.p0")}), failing_chain(10, 2)))
                  .starts_with(prefix + "cannot resolve plugin org.chain.p0 "));
}

TEST(PluginResolution, AtMost256PluginsAreSelected) {
  // 256 listed plugins; with `extra`, the first one needs one more.
  auto wide = [](bool extra) {
    std::vector<VerifiedPluginPackage> candidates;
    std::vector<PluginDependency> roots;
    for (int i = 0; i < 256; ++i) {
      // Three digits with leading zeros give p000 to p255, so the ids sort in number order.
      const std::string id = fmt::format("org.wide.p{:03}", i);
      // The explicit Change{} gives both branches of the conditional the same type.
      candidates.push_back(pkg(id, "1.0.0", i == 0 && extra ? needs({dep("org.wide.extra")}) : Change{}));
      roots.push_back(dep(id));
    }
    // Offered in both variants but demanded only with extra set, so in the plain variant it must
    // stay unselected and the count remains 256.
    candidates.push_back(pkg("org.wide.extra", "1.0.0"));
    return std::pair{requirements(roots), candidates};
  };
  auto [text, candidates] = wide(false);
  auto lock = resolve(text, candidates);
  ASSERT_TRUE(lock) << lock.error().display().substr(0, 300);
  EXPECT_EQ(lock->resolutions[0].plugins.size(), 256u);
  EXPECT_EQ(lock->resolutions[0].artifacts.size(), 256u);

  auto [more_text, more] = wide(true);
  const std::string failure = picked(resolve(more_text, more));
  // All plugins have one candidate, so the first one listed, p000, is decided first and is the
  // outermost name in the error for the 257th plugin.
  EXPECT_TRUE(failure.starts_with(prefix + "cannot resolve plugin org.wide.p000 ")) << failure.substr(0, 200);
  // Each level cuts the nested text to 2,048 characters.
  EXPECT_LE(failure.size(), 2048u + 300u);
}

}  // namespace
}  // namespace zoq::distribution
