// The rules of a project's plugin requirements and of its plugin lock, the
// lock's consistency as a graph of selected plugins and their artifacts, the
// freshness of a lock against the requirements file's bytes, and the lock
// writer whose bytes always read back.
//
// Pure functions of their arguments; touch no file; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/distribution/plugin/project_requirements.hpp"

namespace zoq::distribution {

// Reads `bytes` (at most 1 MiB) and applies the requirement rules in order.
std::expected<ProjectPluginRequirements, DistributionError> parse_project_plugin_requirements(std::string_view bytes);
// Reads `bytes` (at most 1 MiB) and applies the lock rules in order.
std::expected<PluginLock, DistributionError> parse_plugin_lock(std::string_view bytes);

// Unique selected plugins whose requires form an acyclic graph among them,
// artifacts owned by selected plugins with unique packages and artifacts and
// sound provenance, and an artifact for every selected plugin.
std::expected<void, DistributionError> validate_resolution_graph(const PluginResolution& resolution);

// The lock's requirements_sha256: lowercase hex SHA-256 of the file's bytes
// exactly as they are.
std::string plugin_requirements_sha256(std::string_view requirements_bytes);

// Success when the requirements read and the lock was made from exactly
// these bytes; their own error when they do not read; else "stale plugin
// lockfile".
std::expected<void, DistributionError> check_plugin_lock_fresh(const PluginLock& lock,
                                                               std::string_view requirements_bytes);

// The lock file's bytes (pretty, two-space indentation, no final line break),
// proven readable by parse_plugin_lock; that reader's error otherwise.
std::expected<std::string, DistributionError> write_plugin_lock_json(const PluginLock& lock);

}  // namespace zoq::distribution
