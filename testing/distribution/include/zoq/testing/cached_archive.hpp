// A payload archive as the archive cache hands it to an install: the bytes
// at <directory>/<sha256>.zip and a shared hold on <directory>/maintenance.lock,
// the VerifiedArchive that a signed transfer returns, without the transfer.
// For store tests and benchmarks whose subject is what happens after it.
#pragma once

#include <filesystem>
#include <string>

#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::testing {

// `files` is the target map that publish_plugin_package or
// publish_content_package filled. Throws when the archive is not in it or
// cannot be written.
distribution::VerifiedArchive cached_archive(const TargetFiles& files, const distribution::Target& target,
                                             const std::filesystem::path& directory);

}  // namespace zoq::testing
