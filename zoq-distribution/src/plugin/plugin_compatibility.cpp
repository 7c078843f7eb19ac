/*
 * Decides whether a plugin artifact belongs to a given plugin manifest and can be used with a
 * given engine build. check_artifact_compatibility is the full test: it compares identity first,
 * then calls the engine API and native checks, and last compares modules and resource mounts with
 * the manifest. Nothing is modified, and the first mismatch is returned as the error.
 */
#include "zoq/distribution/plugin/plugin_compatibility.hpp"

#include <algorithm>

#include "zoq/base/try.hpp"

namespace zoq::distribution {
namespace {

std::unexpected<DistributionError> fail(std::string_view message) {
  return std::unexpected(DistributionError::invalid(message));
}

}  // namespace

// The values are matched to the fields of NativeCompatibility by position, so a change of order
// there has to be repeated here.
NativeCompatibility native_target_of(const BuildManifest& build) {
  return {build.build_id, build.abi.id, build.platform, build.architecture, build.configuration};
}

std::expected<void, DistributionError> check_native_compatibility(const NativeCompatibility& native,
                                                                  const BuildManifest& build) {
  // The records are compared as a whole, so there is no notion of a close enough build.
  if (native != native_target_of(build)) return fail("native plugin artifact does not match Engine build, ABI and target");
  return {};
}

std::expected<void, DistributionError> check_engine_api_support(const PluginManifest& manifest,
                                                                const BuildManifest& build) {
  const bool platform = std::ranges::find(manifest.platforms, build.platform) != manifest.platforms.end();
  const bool architecture =
      std::ranges::find(manifest.architectures, build.architecture) != manifest.architectures.end();
  // Tested before the version is parsed, so an unsupported target is reported even if
  // build.version is malformed.
  if (!platform || !architecture) return fail("plugin does not support Engine API or target");
  const PluginVersion version = ZOQ_TRY(parse_plugin_version(build.version));
  if (!version_range_contains(manifest.engine_api, version)) return fail("plugin does not support Engine API or target");
  return {};
}

std::expected<void, DistributionError> check_artifact_compatibility(const PluginArtifact& artifact,
                                                                    const PluginManifest& manifest,
                                                                    const BuildManifest& build) {
  if (artifact.plugin != manifest.id || artifact.version != manifest.version) {
    return fail("artifact belongs to a different plugin or logical version");
  }
  ZOQ_TRY(check_engine_api_support(manifest, build));
  ZOQ_TRY(check_native_compatibility(artifact.native, build));
  // The check runs one way: an artifact may leave out modules the manifest declares but may not
  // add any. Modules are matched by id alone, while the mounts below are compared as whole
  // records.
  for (const auto& module : artifact.modules) {
    const bool declared = std::ranges::any_of(manifest.modules, [&](const PluginModule& m) { return m.id == module.id; });
    if (!declared) return fail("artifact supplies undeclared module " + module.id);
  }
  for (const auto& mount : artifact.resources) {
    if (std::ranges::find(manifest.resources, mount) == manifest.resources.end()) {
      return fail("artifact supplies undeclared resource mount " + mount.id);
    }
  }
  return {};
}

}  // namespace zoq::distribution
