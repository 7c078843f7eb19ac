// Whether a plugin suits an Engine build: the manifest's API range and
// targets, the artifact's native build, ABI and target, and the artifact's
// identity with its manifest and what it supplies. Each failure is an
// Invalid DistributionError with a fixed message.
//
// Arguments are records that already passed their own rules; nothing is
// re-validated. Pure functions; any thread.
#pragma once

#include <expected>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"
#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::distribution {

// The native target of `build`: its build id, ABI id, platform, architecture
// and configuration.
NativeCompatibility native_target_of(const BuildManifest& build);

// All five fields equal, else "native plugin artifact does not match Engine
// build, ABI and target".
std::expected<void, DistributionError> check_native_compatibility(const NativeCompatibility& native,
                                                                  const BuildManifest& build);
// The build's platform and architecture listed and its version inside
// engine_api, else "plugin does not support Engine API or target"; a build
// version that is no plugin version fails with the version rule's message.
std::expected<void, DistributionError> check_engine_api_support(const PluginManifest& manifest,
                                                                const BuildManifest& build);
// Identity, API support, native target, then every supplied module and mount
// declared by the manifest.
std::expected<void, DistributionError> check_artifact_compatibility(const PluginArtifact& artifact,
                                                                    const PluginManifest& manifest,
                                                                    const BuildManifest& build);

}  // namespace zoq::distribution
