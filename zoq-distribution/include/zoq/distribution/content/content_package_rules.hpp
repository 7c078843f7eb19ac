// The rules every content package document passes wherever it is read
// (signed metadata, the store's copy beside an installed object, profiles),
// and whether a package suits an Engine installation. Pure; any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/content/content_package.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::distribution {

inline constexpr std::size_t content_inventory_limit = 65'536;
inline constexpr std::size_t content_component_limit = 32;

// At most 16 MiB, the strict reader, then the document's own rules; the
// first broken rule is returned.
std::expected<ContentPackage, DistributionError> parse_content_package(std::string_view bytes);

// The build's version within the package's engine_api, and every required
// component among `installed_components` (exact text).
std::expected<void, DistributionError> check_content_engine_compatibility(
    const ContentPackage& package, const BuildManifest& build, std::span<const std::string> installed_components);

}  // namespace zoq::distribution
