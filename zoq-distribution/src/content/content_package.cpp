/*
 * Turns a content package into its compact JSON text form.
 */
#include "zoq/distribution/content/content_package.hpp"

namespace zoq::distribution {

std::string serialize_content_package(const ContentPackage& package) { return write_compact_json(package); }

}  // namespace zoq::distribution
