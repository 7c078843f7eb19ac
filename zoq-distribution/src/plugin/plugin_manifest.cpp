/*
 * Decodes plugin manifest text through the shared bounded record reader; parse_plugin_manifest
 * applies the rules for the fields.
 */
#include "zoq/distribution/plugin/plugin_manifest.hpp"

namespace zoq::distribution {

std::expected<PluginManifest, DistributionError> parse_bounded_plugin_manifest(std::string_view text,
                                                                               std::size_t limit) {
  return read_bounded_record<PluginManifest>(text, limit);
}

}  // namespace zoq::distribution
