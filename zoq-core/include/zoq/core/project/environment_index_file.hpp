// Plugin environment index files: their exact bytes (two-space pretty JSON
// with a final line feed; an engine tool and the launch check read them back)
// and the one atomic write every writer shares. A reader sees the old file or
// the new one, never a part; a failed write leaves the old one and no
// temporary file. The writer takes no lock: callers hold the project's
// prepare.lock. Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/content/content_package.hpp"

namespace zoq::core::project {

// Lines 1 to 5 of the index layout, without the final line feed; a root that
// is not UTF-8 is a Json error.
std::expected<std::string, distribution::DistributionError> serialize_plugin_environment_index(
    const distribution::PluginEnvironmentIndex& index);

// Creates the target's directory, writes the serialized index and a line feed
// to a temporary file beside it, flushes it and renames it over the target.
std::expected<void, distribution::DistributionError> write_plugin_environment_index(
    const distribution::PluginEnvironmentIndex& index, const std::filesystem::path& target);

}  // namespace zoq::core::project
