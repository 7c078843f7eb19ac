/*
 * Connects plugin locks to the shared JSON helpers, pretty-printed when written and bounded when
 * read; the lock rules are applied elsewhere.
 */
#include "zoq/distribution/plugin/plugin_lock.hpp"

namespace zoq::distribution {

std::string serialize_plugin_lock_pretty(const PluginLock& lock) { return write_pretty_json(lock); }

std::expected<PluginLock, DistributionError> parse_bounded_plugin_lock(std::string_view text, std::size_t limit) {
  return read_bounded_record<PluginLock>(text, limit);
}

bool resolution_entry_eq(const LockedArtifact& a, const LockedArtifact& b) { return a == b; }

}  // namespace zoq::distribution
