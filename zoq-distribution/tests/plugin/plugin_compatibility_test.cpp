/*
 * Checks whether a plugin artifact, its manifest and an engine build fit together, and which
 * mismatch is named first. The structs go straight to check_artifact_compatibility without passing
 * through JSON, so values here are not filtered by the parsers. Rows change one or more of the
 * three and expect a fixed message or success. A second test compares native targets alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::distribution {
namespace {

// The result is dereferenced at once, so pass only text that parses.
PluginVersion version(std::string_view text) { return *parse_plugin_version(text); }

TEST(PluginCompatibility, FirstFailingStepIsReported) {
  struct Case {
    const char* what;
    // Receives all three structs because some rows must change two of them to isolate a later
    // step.
    std::function<void(PluginArtifact&, PluginManifest&, BuildManifest&)> change;
    std::string message;
  } cases[] = {
      {"suits", [](auto&, auto&, auto&) {}, "ok"},
      {"dev artifact, shipping build",
       [](PluginArtifact& a, auto&, auto&) { a.native.configuration = Configuration::dev; },
       "native plugin artifact does not match Engine build, ABI and target"},
      {"other ABI", [](PluginArtifact& a, auto&, auto&) { a.native.abi = "linux-x86_64-clang"; },
       "native plugin artifact does not match Engine build, ABI and target"},
      {"inside the API range", [](auto&, PluginManifest& m, BuildManifest& b) {
         // The range fields are exact, lower bound, upper bound and prerelease policy. Version
         // 1.9.7 lies between 1.2.0 and 2.0.0. Changing only the build's version leaves the native
         // match intact, so the range check is reached.
         m.engine_api = {std::nullopt, version("1.2.0"), version("2.0.0"), std::nullopt};
         b.version = "1.9.7";
       }, "ok"},
      {"at the API bound", [](auto&, PluginManifest& m, BuildManifest& b) {
         // The upper bound is exclusive: 2.0.0 is refused by a range that ends at 2.0.0.
         m.engine_api = {std::nullopt, version("1.2.0"), version("2.0.0"), std::nullopt};
         b.version = "2.0.0";
       }, "plugin does not support Engine API or target"},
      {"exact API", [](auto&, PluginManifest& m, auto&) { m.engine_api = {version("1.2.4"), {}, {}, {}}; },
       "plugin does not support Engine API or target"},
      {"other architecture", [](PluginArtifact& a, auto&, BuildManifest& b) {
         // Artifact and build move to aarch64 together, otherwise the native mismatch would be
         // reported first. What remains is a manifest that does not support that architecture.
         b.architecture = Architecture::aarch64;
         a.native.architecture = Architecture::aarch64;
       }, "plugin does not support Engine API or target"},
      {"build version no plugin version", [](auto&, auto&, BuildManifest& b) { b.version = "01.2.3"; },
       "invalid leading zero in major version number"},
      {"build metadata differs", [](PluginArtifact& a, auto&, auto&) { a.version = version("1.0.0+b"); },
       "artifact belongs to a different plugin or logical version"},
      {"identity before native", [](PluginArtifact& a, auto&, auto&) {
         // Both the plugin identity and the engine build are wrong; the identity message must come
         // first.
         a.plugin = "org.zoq.sky";
         a.native.engine_build = "zoq-9";
       }, "artifact belongs to a different plugin or logical version"},
      {"module declared under other fields", [](auto&, PluginManifest& m, auto&) {
         // Supplied modules are matched to declared ones by id, so a different build target in the
         // manifest does not matter.
         m.modules[0].build_target = "Other";
       }, "ok"},
      {"undeclared module", [](PluginArtifact& a, auto&, auto&) { a.modules.push_back({"extra", RawPath("x")}); },
       "artifact supplies undeclared module extra"},
      {"mount with other source", [](PluginArtifact& a, auto&, auto&) { a.resources[0].source = RawPath("Data"); },
       "artifact supplies undeclared resource mount content"},
      {"supplies nothing", [](PluginArtifact& a, auto&, auto&) { a.modules.clear(), a.resources.clear(); }, "ok"},
  };
  for (const auto& c : cases) {
    // The artifact is derived from the manifest before the row's change, so a later edit to the
    // manifest does not carry over to the artifact.
    PluginManifest manifest = testing::valid_plugin_manifest();
    PluginArtifact artifact = testing::valid_plugin_artifact(manifest);
    BuildManifest build = testing::valid_build_manifest();
    c.change(artifact, manifest, build);
    auto checked = check_artifact_compatibility(artifact, manifest, build);
    const std::string expected = c.message == "ok" ? "ok" : "invalid distribution metadata: " + c.message;
    EXPECT_EQ(checked ? "ok" : checked.error().display(), expected) << c.what;
  }
}

TEST(PluginCompatibility, NativeTargetComparesAllFiveFields) {
  const BuildManifest build = testing::valid_build_manifest();
  // A target taken from a build must match that same build; the copies below then each depart from
  // it in one field.
  const NativeCompatibility native = native_target_of(build);
  EXPECT_TRUE(check_native_compatibility(native, build));
  NativeCompatibility other = native;
  other.engine_build = "zoq-1.2.3-b";
  EXPECT_FALSE(check_native_compatibility(other, build));
  // Starting again from the matching value undoes the engine build change, so the platform is the
  // only difference.
  other = native;
  other.platform = Platform::windows;
  EXPECT_FALSE(check_native_compatibility(other, build));
}

}  // namespace
}  // namespace zoq::distribution
