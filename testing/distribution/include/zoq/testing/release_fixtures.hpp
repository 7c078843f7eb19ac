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
// entry points "editor" (zoqEditor, runtime) and "player" (zoqPlayer,
// runtime).
distribution::BuildManifest valid_build_manifest();

}  // namespace zoq::testing

#include "zoq/distribution/release/release_manifest.hpp"

namespace zoq::testing {

// A component with one archive and `files` (mode 420), no dependencies.
distribution::Component make_component(std::string id, std::vector<std::string> files);

// Release "zoq-1.2.3" on stable with binary directory "bin" and components
// "runtime" (bin/zoqBuildManifest.json, bin/zoqEditor and bin/zoqPlayer at
// 493, lib/libzoq.so), "docs" (docs/index.html) and "samples" (depends on
// runtime; samples/readme.txt); default components runtime; one profile
// "starter" (components samples, one plugin, one content entry).
distribution::ReleaseManifest valid_release_manifest();

}  // namespace zoq::testing
