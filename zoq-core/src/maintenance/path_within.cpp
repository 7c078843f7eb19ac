/*
 * Tells whether a path lies under a root, first as written, then in canonical form; a path that
 * cannot be canonicalized then counts as outside.
 */
#include "zoq/core/maintenance/path_within.hpp"

#include "zoq/base/canonical_path.hpp"
#include "zoq/base/path_components.hpp"

namespace zoq::core::maintenance {

bool is_path_within(const std::filesystem::path& candidate, const std::filesystem::path& root) {
  if (path_starts_with_components(candidate, root)) return true;
  const auto canonical = canonicalize(candidate);
  return canonical && path_starts_with_components(*canonical, root);
}

}  // namespace zoq::core::maintenance
