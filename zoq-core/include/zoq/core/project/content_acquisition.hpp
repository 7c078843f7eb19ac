// Bringing one sample or template package verified into the package store:
// its signed description read from the repository, its payload transferred
// through the archive cache and installed, then the installed description
// read back from the store.
//
// Holds the store's maintenance lock shared from before the transfer to the
// end, so package maintenance cannot collect the object meanwhile. Blocking
// (signed reads, the transfer and the install, all on the calling thread):
// run it as one blocking-pool task.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/content/content_package.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core::project {

struct AcquiredContent {
  std::string digest;  // SHA-256 of the signed description: the store's key
  distribution::ContentPackage package;
};

// Errors: the signed read's, the store lock's (maintenance running), the
// transfer's and the install's, as PluginEnvironment; Invalid "installed
// content disappeared" when the store has no object right after installing.
std::expected<AcquiredContent, ProjectError> acquire_content_package(
    const ApplicationPaths& paths, const distribution::repository::TrustedRepository& repository,
    distribution::ContentKind kind, std::string_view id, std::string_view version);

}  // namespace zoq::core::project
