/*
 * Decodes plugin artifact text through the shared bounded record reader; parse_plugin_artifact
 * applies the rules for the fields.
 */
#include "zoq/distribution/plugin/plugin_artifact.hpp"

namespace zoq::distribution {

std::expected<PluginArtifact, DistributionError> parse_bounded_plugin_artifact(std::string_view text,
                                                                               std::size_t limit) {
  return read_bounded_record<PluginArtifact>(text, limit);
}

}  // namespace zoq::distribution
