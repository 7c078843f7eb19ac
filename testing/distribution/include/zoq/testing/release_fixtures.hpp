// Valid distribution metadata for tests: a linux x86_64 build manifest, a
// release manifest built around it, a catalog that lists that release and the
// installation receipt of installing it. Each call returns a fresh record that
// the test then breaks in one place.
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

#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/distribution/release/release_catalog.hpp"

namespace zoq::testing {

// The signed target that serves valid_release_manifest(): path
// "releases/zoq-1.2.3/release.json", the length and real SHA-256 of
// serialize_release_manifest(valid_release_manifest()).
distribution::Target valid_release_target();

// An entry for release `release_id` with manifest target
// "releases/<release_id>/release.json" (size 1000, a fake digest).
distribution::CatalogEntry make_catalog_entry(std::string release_id, std::string version,
                                              distribution::Platform platform = distribution::Platform::linux_,
                                              distribution::Architecture architecture =
                                                  distribution::Architecture::x86_64,
                                              distribution::Configuration configuration =
                                                  distribution::Configuration::shipping);

// The entry of valid_release_manifest(): "zoq-1.2.3", "1.2.3", linux x86_64
// shipping, manifest valid_release_target(); check_release_matches_catalog_entry
// accepts the pair.
distribution::CatalogEntry valid_catalog_entry();

// A stable-channel catalog whose only release is valid_catalog_entry().
distribution::Catalog valid_catalog();

// The receipt of installing valid_release_manifest() (read through
// valid_release_target()) with the selection "samples": installation id
// "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c", components "runtime" and "samples",
// trusted-tuf, managed; check_installation_matches_release accepts it.
distribution::InstallationManifest valid_installation_manifest();

}  // namespace zoq::testing
