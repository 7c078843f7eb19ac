// The samples or templates the saved repository publishes, each judged
// against one registered engine build and marked when the package store
// already holds it authenticated. Incompatible packages are listed with the
// reason, so the user sees what the build lacks; any unreadable package fails
// the whole listing rather than hiding it.
//
// Reads only: opening the store creates its directories. The caller opens
// the saved repository first and holds it (with its trust root's
// provider.lock) through the listing. Blocking (database, files, network),
// the descriptors read one after the other: run it as one blocking-pool task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zoq/core/application_state.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/plugin/plugin_version.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"

namespace zoq::core::project {

struct ContentCatalogEntry {
  std::string id;
  distribution::PluginVersion version;
  std::string name;
  std::string digest;  // SHA-256 of the signed descriptor: the store's key
  std::vector<std::string> required_components;
  std::uint64_t archive_bytes = 0;
  std::optional<std::string> incompatibility;  // display text of the failed check
  bool installed = false;
};

// By id bytes, then newest version first (build metadata included).
std::expected<std::vector<ContentCatalogEntry>, ProjectError> build_content_catalog(
    const ApplicationState& state, const distribution::repository::TrustedRepository& repository,
    std::int64_t installation, distribution::ContentKind kind);

nlohmann::ordered_json to_json(const ContentCatalogEntry& entry);

}  // namespace zoq::core::project
