// Plugin environment index files: their exact bytes (two-space pretty JSON
// with a final line feed; an engine tool and the launch check read them back)
// and the one atomic write every writer shares. A reader sees the old file or
// the new one, never a part; a failed write leaves the old one and no
// temporary file. The writer takes no lock: callers hold the project's
// prepare.lock. Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "zoq/base/io_error.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin_environment/plugin_environment_index.hpp"

namespace zoq::core::project {

// Where the serialised index goes, piece by piece.
using IndexOutput = std::function<std::expected<void, IoError>(std::string_view)>;

// Writes lines 1 to 5 of the index layout, without the final line feed, to
// `out` as it formats them. A root that is not UTF-8, and a failed write to
// `out`, are Json errors.
std::expected<void, distribution::DistributionError> serialize_plugin_environment_index(
    const distribution::PluginEnvironmentIndex& index, const IndexOutput& out);

// Creates the target's directory, serialises the index straight into a
// temporary file beside it, adds a line feed, flushes it and renames it over
// the target.
std::expected<void, distribution::DistributionError> write_plugin_environment_index(
    const distribution::PluginEnvironmentIndex& index, const std::filesystem::path& target);

}  // namespace zoq::core::project
