// Valid distribution metadata for tests: a linux x86_64 build manifest, and
// (as they land) release manifests and catalogs built around it. Each call
// returns a fresh record that the test then breaks in one place.
#pragma once

#include <string>

#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::testing {

// A lowercase hex digest of `length` characters derived from `seed`.
std::string fake_hex(std::string_view seed, std::size_t length);

// Build "zoq-1.2.3" with features "package-object-leases" and "vulkan", and
// entry points "editor" (bin/zoqEditor, runtime) and "player" (bin/zoqPlayer,
// runtime).
distribution::BuildManifest valid_build_manifest();

}  // namespace zoq::testing
