// Valid plugin metadata for tests and benchmarks: a manifest, an artifact
// built for valid_build_manifest(), and the verified package that a trusted
// repository would yield for them. Each call returns a fresh record that the
// caller then changes in one place.
#pragma once

#include <string>

#include "zoq/distribution/plugin/verified_plugin_package.hpp"

namespace zoq::testing {

// Plugin `id` (publisher: the text before its last point) at `version`:
// engine_api from 1.0.0, linux x86_64, one module "core" (build target "Core",
// hosts runtime and editor, mount "content"), one mount "content" at
// "Content".
distribution::PluginManifest valid_plugin_manifest(std::string id = "org.zoq.terrain",
                                                   std::string_view version = "1.0.0");

// The artifact of `manifest` for valid_build_manifest(): package = the id's
// last segment, artifact = package + "-linux", module "core" at
// "bin/libcore.so", mount "content", inventory bin/libcore.so and
// Content/readme.txt, targets under plugins/artifacts/zoq-1.2.3/<artifact>/.
distribution::PluginArtifact valid_plugin_artifact(const distribution::PluginManifest& manifest);

// The package a repository with root digest `repository` yields: both
// documents written compact, the artifact's plugin_manifest target made from
// the manifest bytes and the artifact.json target from the artifact bytes.
distribution::VerifiedPluginPackage make_plugin_package(distribution::PluginManifest manifest,
                                                        distribution::PluginArtifact artifact,
                                                        std::string repository);
// The same for `valid_plugin_artifact(manifest)`.
distribution::VerifiedPluginPackage make_plugin_package(distribution::PluginManifest manifest,
                                                        std::string repository);

}  // namespace zoq::testing
