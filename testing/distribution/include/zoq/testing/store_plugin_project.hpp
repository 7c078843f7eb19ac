// A project whose plugin lock names store packages, left as the package
// operations leave it: each plugin published by a repository, installed into
// <data>/package-store from its cached archive, the lock selecting them
// (trusted-tuf), and the prepared environment index of the installed object
// roots under <data>/plugin-environments/<id>/<lock digest>.json.
// Throws when a step fails.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/plugin/plugin_manifest.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/testing/local_plugin_root.hpp"

namespace zoq::testing {

struct StorePluginProject {
  PluginProject project;
  std::vector<distribution::VerifiedPluginPackage> packages;
  std::vector<std::filesystem::path> objects;  // in lock order
  std::filesystem::path index;
};

StorePluginProject write_store_plugin_project(const std::filesystem::path& project_dir, std::string_view id,
                                              const std::filesystem::path& data_dir,
                                              const std::vector<std::string>& plugins);
// The same for these manifests (valid_plugin_manifest's shape, other names).
StorePluginProject write_store_plugin_project_of(const std::filesystem::path& project_dir, std::string_view id,
                                                 const std::filesystem::path& data_dir,
                                                 std::vector<distribution::PluginManifest> plugins);

}  // namespace zoq::testing
