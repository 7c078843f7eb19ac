// The rules a plugin artifact must satisfy before the store installs or a
// project uses it: identifiers, the source revision, its manifest and archive
// targets, package dependencies, resource mounts, and an inventory whose paths
// are safe, outside the installer's reserved names, and unique without regard
// to ASCII case, with every module file and mount directory in it as spelled.
// The first broken rule is the one reported.
//
// Pure function; any thread. Time and memory are linear in the inventory's
// path bytes, whatever the depth of its paths.
#pragma once

#include <expected>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_artifact.hpp"

namespace zoq::distribution {

// Reads `bytes` (at most 16 MiB) and applies every artifact rule in order.
std::expected<PluginArtifact, DistributionError> parse_plugin_artifact(std::string_view bytes);

}  // namespace zoq::distribution
